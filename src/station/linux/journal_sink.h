// Each attempt as one entry of the systemd journal, with the fields of
// docs/station-log.md, so that a factory gathers every station's results
// with the journal's own forwarding.
#pragma once

#include <string>
#include <vector>

#include "station/attempt_record.h"

namespace tzv::station {

// The MESSAGE_ID of every attempt's entry (made once, with
// `journalctl --new-id128`): `journalctl MESSAGE_ID=...` finds them all.
inline constexpr char kAttemptMessageId[] = "6672ad32ae9847caa55f128cc280aa52";

// The entry's readable line: "1-3.2 SIM0001 success in 2.1 s (app demo-app.bin 5b8a1f0c)".
std::string JournalMessage(const AttemptRecord& record);

// The entry's fields, each "NAME=value" (a value may hold any bytes, a line
// end too). A field whose value is not known is left out.
std::vector<std::string> JournalFields(const AttemptRecord& record);

class JournalSink : public AttemptSink {
 public:
  // One entry through sd_journal_sendv. False, with the reason, when the
  // journal cannot be reached. Safe to call from several threads at once;
  // like every journal client it may wait while journald is slow to take
  // entries, so a station records to its file first.
  bool Record(const AttemptRecord& record, std::string& error) override;
};

}  // namespace tzv::station
