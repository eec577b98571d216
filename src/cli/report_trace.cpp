#include "cli/report_trace.h"

#include <cstdio>

namespace tzv::cli {
namespace {

class TracingConnection : public HidConnection {
 public:
  TracingConnection(std::unique_ptr<HidConnection> inner,
                    std::shared_ptr<TracingBackend::Stamper> trace, std::string path)
      : inner_(std::move(inner)), trace_(std::move(trace)), path_(std::move(path)) {}

  ReadResult Read(std::span<std::uint8_t, kInReportSize> buffer) override {
    const ReadResult result = inner_->Read(buffer);
    if (result.status == ReadStatus::Report) {
      trace_->Line(path_, '<', std::span<const std::uint8_t>(buffer.data(), result.bytes));
    }
    return result;
  }

  WriteStatus Write(std::span<const std::uint8_t, kOutReportSize> report,
                    std::chrono::milliseconds timeout) override {
    trace_->Line(path_, '>', report);
    return inner_->Write(report, timeout);
  }

  void Interrupt() override { inner_->Interrupt(); }

 private:
  std::unique_ptr<HidConnection> inner_;
  std::shared_ptr<TracingBackend::Stamper> trace_;
  const std::string path_;
};

}  // namespace

std::string TraceLine(std::chrono::steady_clock::duration sinceStart, const std::string& path,
                      char direction, std::span<const std::uint8_t> report) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%4lld.%06lld", static_cast<long long>(micros / 1'000'000),
                static_cast<long long>(micros % 1'000'000));
  std::string line = stamp;
  line += ' ';
  line += path;
  line += ' ';
  line += direction;
  static constexpr char kHex[] = "0123456789abcdef";
  for (const std::uint8_t byte : report) {
    line += ' ';
    line += kHex[byte >> 4];
    line += kHex[byte & 0xF];
  }
  return line;
}

void TracingBackend::Stamper::Line(const std::string& path, char direction,
                                   std::span<const std::uint8_t> report) {
  // Stamped and handed on in one step: the worker's and the reader's lines
  // come out in the order of their time stamps.
  std::lock_guard lock(mutex);
  sink(TraceLine(std::chrono::steady_clock::now() - start, path, direction, report));
}

TracingBackend::TracingBackend(std::unique_ptr<HidBackend> inner, TraceSink trace)
    : inner_(std::move(inner)), trace_(std::make_shared<Stamper>(std::move(trace))) {}

OpenResult TracingBackend::Open(const std::string& path) {
  OpenResult opened = inner_->Open(path);
  if (opened.connection) {
    opened.connection =
        std::make_unique<TracingConnection>(std::move(opened.connection), trace_, path);
  }
  return opened;
}

}  // namespace tzv::cli
