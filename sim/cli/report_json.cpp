/*
 * Turns a finished run into one line of JSON for other programs to read. ReportJson assembles the
 * top-level object from the Result and the board, and the helpers each build one section of it.
 * Faults are chosen by the same Faults function as in the text report, so the two agree on when
 * there are any. A value that is not known is written as null with its key kept, and times are
 * plain numbers of picoseconds under keys ending in _ps.
 */
#include "sim/cli/report_json.h"

#include <nlohmann/json.hpp>

#include "sim/cli/report.h"

namespace sim {
namespace {

using nlohmann::json;

// Raised when a key changes its meaning or goes; a new key leaves it.
constexpr int kReportVersion = 1;

// The outcome's key: stable, unlike its text.
const char* Key(Outcome o) {
  // There is no default case, so a compiler can warn about an outcome without a key. Until it gets
  // one, such an outcome is written as "?".
  switch (o) {
    case Outcome::ParkedAfterMain: return "parked_after_main";
    case Outcome::ParkedInHandler: return "parked_in_handler";
    case Outcome::ParkedElsewhere: return "parked_elsewhere";
    case Outcome::LockedUp: return "locked_up";
    case Outcome::Asleep: return "asleep";
    case Outcome::LimitReached: return "limit_reached";
    case Outcome::UntilReached: return "until_reached";
    case Outcome::ModelStopped: return "model_stopped";
    case Outcome::KilledByDebugger: return "killed_by_debugger";
    case Outcome::Interrupted: return "interrupted";
    case Outcome::Exited: return "exited";
  }
  return "?";
}

// Keeps "not known" apart from zero: an empty optional becomes null, while one holding 0 stays 0.
template <typename T>
json OrNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// The place is passed in beside the frame because the summary keeps it in a field of its own,
// frame_where.
json Frame(const StackedFrame& f, const std::string& where) {
  return {{"address", f.address}, {"stack", f.process ? "process" : "main"},
          {"r0", f.r[0]}, {"r1", f.r[1]}, {"r2", f.r[2]}, {"r3", f.r[3]}, {"r12", f.r12},
          {"lr", f.lr}, {"pc", f.pc}, {"xpsr", f.xpsr}, {"where", where}};
}

json Fault(const FaultSummary& s) {
  // Made an array explicitly so that a fault without steps gives [] and not null.
  json chain = json::array();
  for (const std::string& step : s.chain) chain.push_back(step);
  // The instruction and place describe pc, so they are null whenever pc is. MMFAR and BFAR are
  // written as read even when they hold no fault address; a reader must look at the valid flags,
  // taken from their bits in CFSR, before using them.
  return {{"cause", s.cause},
          {"pc", OrNull(s.pc)},
          {"instruction", s.pc ? json(s.instruction) : json(nullptr)},
          {"where", s.pc ? json(s.where) : json(nullptr)},
          {"imprecise", s.imprecise},
          {"cfsr", s.status.cfsr}, {"cfsr_decoded", DecodeCfsr(s.status.cfsr)},
          {"hfsr", s.status.hfsr}, {"hfsr_decoded", DecodeHfsr(s.status.hfsr)},
          {"mmfar", s.status.mmfar}, {"mmfar_valid", (s.status.cfsr & core::cfsr::kMmarValid) != 0},
          {"bfar", s.status.bfar}, {"bfar_valid", (s.status.cfsr & core::cfsr::kBfarValid) != 0},
          {"stacked_frame", s.frame ? Frame(*s.frame, s.frame_where) : json(nullptr)},
          {"chain", chain}};
}

json Clocks(const Board& board) {
  const SystemClock clock = board.sysctl().SysClock();
  const PllHistory& pll = board.sysctl().pll_history();
  // Stays null when the PLL was never selected as the clock, so a reader must test "pll" before
  // looking inside it.
  json p = nullptr;
  if (pll.selected_at) {
    std::optional<Time> lock;
    // Needs both moments: powered at 2,000,000 ps and locked at 5,000,000 ps gives 3,000,000, and
    // with either one unknown lock_time_ps is null.
    if (pll.powered_at && pll.locked_at) lock = *pll.locked_at - *pll.powered_at;
    p = {{"selected_at_ps", *pll.selected_at}, {"locked_when_selected", pll.locked_when_selected},
         {"lock_time_ps", OrNull(lock)}};
  }
  return {{"system_clock", {{"hz", clock.hz}, {"source", clock.Describe()}}}, {"pll", p}};
}

json Uarts(const Board& board) {
  json out = json::array();
  for (const UartReport& u : board.Uarts()) {
    if (!u.enabled) continue;
    // Parity is a char, which the JSON library would store as a number (78 for N), so it is
    // wrapped in a one-letter string. The last two keys start as null and are filled in below.
    json row = {{"index", u.index}, {"data_bits", u.line.data_bits}, {"parity", std::string(1, u.line.parity)},
                {"stop_bits", u.line.stop_bits}, {"baud", u.line.baud}, {"clock", u.line.ClockName()},
                {"clock_hz", u.line.clock_hz}, {"requested_baud", nullptr}, {"error_percent", nullptr}};
    // A requested rate of 0 leaves both keys null and avoids dividing by zero. For 9600 requested
    // and 9615.38 reached, the error is about 0.16.
    if (u.requested_baud && *u.requested_baud != 0) {
      row["requested_baud"] = *u.requested_baud;
      row["error_percent"] = 100.0 * (u.line.baud - *u.requested_baud) / *u.requested_baud;
    }
    out.push_back(row);
  }
  return out;
}

// Gives the raw times of the wire, where the text report prints percentages: a reader can divide
// busy_ps or core_running_ps by idle_at_ps, after checking that it is not 0.
json Line(const Board& board) {
  const WireReport& w = board.wire_report();
  const UartReceiver& rx = board.terminal0();
  const ReceiverSettings& line = rx.settings();
  return {{"wire", {{"frames", w.frames}, {"first_start_ps", OrNull(w.first_start)}, {"last_stop_ps", OrNull(w.last_stop)},
                    {"busy_ps", w.busy}, {"core_running_ps", w.core_running}, {"idle_at_ps", w.end}}},
          {"terminal", {{"baud", line.baud}, {"data_bits", line.format.data_bits},
                        {"parity", std::string(1, line.format.parity)}, {"stop_bits", line.format.stop_bits},
                        {"bytes", rx.bytes()}, {"framing_errors", rx.framing_errors()},
                        {"parity_errors", rx.parity_errors()}, {"breaks", rx.breaks()}}}};
}

}  // namespace

// The exit status is the caller's and is written unchanged; the status inside image_exit comes
// from the image's own exit and is a separate value.
std::string ReportJson(const Board& board, const Result& r, int exit_status) {
  json events = json::array();
  // A null at_instruction marks an event that had not come when the run ended.
  for (const Event& e : r.events) events.push_back({{"at_instruction", OrNull(e.at)}, {"time_ps", e.time}, {"what", e.what}});
  json exit = nullptr;
  if (r.image_exit)
    exit = {{"reason", r.image_exit->reason}, {"code", OrNull(r.image_exit->code)}, {"status", r.image_exit->status()}};
  const auto faults = Faults(board, r);
  // Null when the run was not asked to check the device rules.
  json checks = nullptr;
  // Three cases stay distinct: null for rules not checked, [] for checked with none broken, and a
  // list of findings otherwise.
  if (r.checks.checked) {
    checks = json::array();
    for (const check::Finding& f : r.checks.findings)
      checks.push_back({{"rule", check::Info(f.rule).name}, {"hint", check::Info(f.rule).hint}, {"pc", f.pc},
                        {"where", f.where}, {"instruction", f.instruction}, {"time_ps", f.time}, {"detail", f.detail}});
  }
  // Empty strings for message and symbol mean there is none, and become null here.
  json report = {
      {"report_version", kReportVersion},
      {"outcome", Key(r.outcome)},
      {"outcome_text", Describe(r.outcome)},
      {"message", r.message.empty() ? json(nullptr) : json(r.message)},
      {"exit_status", exit_status},
      {"stop", {{"pc", r.pc}, {"where", r.where}, {"symbol", r.symbol.empty() ? json(nullptr) : json(r.symbol)},
                {"active_exception", r.active_exception}, {"mode", exc::Name(r.active_exception)}}},
      {"instructions", r.instructions},
      {"cycles", board.cycles()},
      {"time_ps", r.time},
      {"stack", {{"high_water_bytes", board.StackHighWater()}, {"top", board.stack_top()}, {"lowest_sp", board.lowest_sp()}}},
      {"uarts", Uarts(board)},
      {"fault", faults ? Fault(*faults) : json(nullptr)},
      {"image_exit", exit},
      {"itm_packets", board.itm().packets()},
      {"events", events},
      {"device_rules", checks},
  };
  // update() merges the keys into the top level and replaces any already there, so "system_clock",
  // "pll", "wire" and "terminal" must not be used by the object above.
  report.update(Clocks(board));
  report.update(Line(board));
  // Without an indent argument dump() writes everything on one line, so the newline ends the
  // record. It throws if a string is not valid UTF-8.
  return report.dump() + "\n";
}

}  // namespace sim
