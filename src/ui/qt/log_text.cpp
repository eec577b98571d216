/*
 * Converts log text and paths between byte strings and QString. Log text uses the locale's
 * encoding, paths QFile's file name encoding, so the two pairs are not interchangeable.
 */
#include "ui/qt/log_text.h"

#include <QByteArray>
#include <QFile>

namespace tzv {

QString LogTextForDisplay(std::string_view text) {
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(text.size()));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') continue;
    if (c == '\r') {
      bytes.append('\n');
      // Skips the '\n' of a pair: "a\r\n\rb" becomes "a\n\nb". A pair must arrive within one call
      // to count as one line end.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    bytes.append(c);
  }
  return QString::fromLocal8Bit(bytes);
}

std::string LogTextFromDisplay(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::string result;
  result.reserve(static_cast<std::size_t>(bytes.size()));
  for (const char c : bytes) {
    if (c == '\n') {
      result += "\r\n";
    } else {
      result += c;
    }
  }
  return result;
}

std::string PathBytes(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QString PathText(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace tzv
