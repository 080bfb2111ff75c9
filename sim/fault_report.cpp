/*
 * Logs faults as they are raised, ties them to the exception entry or lock-up that follows, and
 * turns the log and the fault status registers into report lines. An event is open while it has
 * neither an entered exception nor the lock-up mark; Entered closes one open event, LockedUp
 * closes all that remain. A fault therefore has to be logged before its entry is. Summarize reads
 * the finished log, and FaultLines lays its summary out as text.
 */
#include "sim/fault_report.h"

#include <algorithm>
#include <cstdio>

#include "sim/exception_names.h"
#include "sim/hex.h"

namespace sim {
namespace {

namespace cf = core::cfsr;
namespace hf = core::hfsr;

struct Bit {
  std::uint32_t mask;
  const char* name;
};
// The array has room for BusFault's seven bits. Shorter rows end in a zero-filled entry, whose
// null name DecodeCfsr checks for before using it.
struct Part {
  const char* name;
  Bit bits[7];
};
constexpr Part kCfsrParts[] = {
    {"MemManage", {{cf::kIaccViol, "IACCVIOL"}, {cf::kDaccViol, "DACCVIOL"}, {cf::kMUnstkErr, "MUNSTKERR"},
                   {cf::kMStkErr, "MSTKERR"}, {cf::kMLspErr, "MLSPERR"}, {cf::kMmarValid, "MMARVALID"}}},
    {"BusFault", {{cf::kIBusErr, "IBUSERR"}, {cf::kPreciseErr, "PRECISERR"}, {cf::kImpreciseErr, "IMPRECISERR"},
                  {cf::kUnstkErr, "UNSTKERR"}, {cf::kStkErr, "STKERR"}, {cf::kLspErr, "LSPERR"},
                  {cf::kBfarValid, "BFARVALID"}}},
    {"UsageFault", {{cf::kUndefInstr, "UNDEFINSTR"}, {cf::kInvState, "INVSTATE"}, {cf::kInvPc, "INVPC"},
                    {cf::kNoCp, "NOCP"}, {cf::kUnaligned, "UNALIGNED"}, {cf::kDivByZero, "DIVBYZERO"}}},
};
constexpr Bit kHfsrBits[] = {{hf::kVectTbl, "VECTTBL"}, {hf::kForced, "FORCED"}, {hf::kDebugEvt, "DEBUGEVT"}};

// The faults in the words the report uses.
std::string Words(core::Fault fault) {
  using F = core::Fault;
  switch (fault) {
    case F::PreciseDataBusError: return "precise data bus error";
    case F::InstructionBusError: return "instruction bus error";
    case F::DivideByZero: return "divide by zero";
    default: return core::Describe(fault);
  }
}

// For other faults Raised drops the address it was given, so the event's address stays empty and
// the cause line names none.
bool HasAddress(core::Fault fault) {
  return fault == core::Fault::PreciseDataBusError || fault == core::Fault::DataAccess;
}

}  // namespace

void FaultLog::Add(FaultEvent e) {
  // The ninth fault pushes out the first. The newest has to stay, since Summarize takes the cause
  // from it.
  if (events_.size() == kMaxEvents) events_.erase(events_.begin());
  events_.push_back(std::move(e));
}

void FaultLog::Raised(core::Fault fault, std::uint32_t pc, std::uint32_t address, unsigned raised_in) {
  FaultEvent e;
  e.what = Words(fault);
  e.pc = pc;
  if (HasAddress(fault)) e.address = address;
  e.raised_in = raised_in;
  e.handler = core::FaultException(fault);
  Add(std::move(e));
}

// An imprecise error comes without a core::Fault to look up, so the text and the handler,
// BusFault, are set here. The address is kept in every case.
void FaultLog::RaisedImprecise(std::uint32_t pc, std::uint32_t address, unsigned raised_in) {
  FaultEvent e;
  e.what = "imprecise data bus error";
  e.imprecise = true;
  e.pc = pc;
  e.address = address;
  e.raised_in = raised_in;
  e.handler = core::exc::kBusFault;
  Add(std::move(e));
}

void FaultLog::Entered(unsigned n, const StackedFrame& frame) {
  // An interrupt can be entered while a fault is still pending; without this test its frame would
  // be recorded as the fault's.
  if (!IsFaultHandler(n)) return;
  // Searches from the oldest event and closes only the first open one, so one entry accounts for
  // one fault.
  for (FaultEvent& e : events_)
    if (!e.entered && !e.locked_up) {
      e.entered = n;
      e.frame = frame;
      return;
    }
}

void FaultLog::LockedUp() {
  // Faults already entered keep their entry and frame; only those still open are marked as ending
  // in the lock-up.
  for (FaultEvent& e : events_)
    if (!e.entered && !e.locked_up) e.locked_up = true;
}

StackedFrame ReadFrame(const uc::Engine& engine) {
  StackedFrame f;
  // lr holds EXC_RETURN only until the handler changes it, so this must run right after entry.
  // Only the bits under kModeMask decide which stack was used.
  f.process = (engine.Reg(UC_ARM_REG_LR) & core::exc_return::kModeMask) == (core::exc_return::kThreadProcess & core::exc_return::kModeMask);
  f.address = engine.Reg(f.process ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
  std::uint32_t words[8] = {};
  // When the stack can't be read, the frame still tells its address and which stack it is on, with
  // the registers left at 0.
  if (!engine.TryRead(f.address, words, sizeof words)) return f;
  for (int i = 0; i < 4; ++i) f.r[i] = words[i];
  f.r12 = words[4];
  f.lr = words[5];
  f.pc = words[core::frame::kReturnAddressWord];
  f.xpsr = words[core::frame::kXpsrWord];
  return f;
}

std::string DecodeCfsr(std::uint32_t cfsr) {
  std::string out;
  // With PRECISERR, BFARVALID and DIVBYZERO set, the result is "BusFault: PRECISERR, BFARVALID;
  // UsageFault: DIVBYZERO". A part with no bits set adds neither its name nor a separator.
  for (const Part& p : kCfsrParts) {
    std::string bits;
    for (const Bit& b : p.bits)
      if (b.name != nullptr && (cfsr & b.mask) != 0) bits += (bits.empty() ? "" : ", ") + std::string(b.name);
    if (!bits.empty()) out += (out.empty() ? "" : "; ") + std::string(p.name) + ": " + bits;
  }
  return out;
}

std::string DecodeHfsr(std::uint32_t hfsr) {
  std::string out;
  for (const Bit& b : kHfsrBits)
    if ((hfsr & b.mask) != 0) out += (out.empty() ? "" : ", ") + std::string(b.name);
  return out;
}

FaultSummary Summarize(const FaultLog& log, const FaultStatus& status,
                       const std::function<std::string(std::uint32_t)>& describe,
                       const std::function<std::string(std::uint32_t)>& disassemble) {
  FaultSummary s;
  s.status = status;
  const auto& events = log.events();
  if (events.empty()) {
    // A fault the board did not see raised (pended by software, injected): CFSR alone.
    const std::string bits = DecodeCfsr(status.cfsr);
    s.cause = (bits.empty() ? "" : bits + ", ") + std::string("raised by no instruction (pended or injected)");
    return s;
  }
  // What put the core where it ended: the last fault.
  const FaultEvent& last = events.back();
  s.cause = last.what + (last.address ? " at " + Hex(*last.address) : "");
  s.pc = last.pc;
  s.instruction = disassemble(last.pc);
  s.where = describe(last.pc);
  s.imprecise = last.imprecise;
  // The newest frame may belong to an earlier event than the cause: a fault that locked the core
  // up was never entered and has no frame, so the one stacked before it is shown.
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->frame) {
      s.frame = it->frame;
      s.frame_where = describe(it->frame->pc);
      break;
    }
  // An event counts as escalated when it locked the core up or entered something other than its
  // own handler, such as a BusFault (5) taken as HardFault (3). One that is still pending does not
  // count.
  const bool escalated = std::any_of(events.begin(), events.end(), [](const FaultEvent& e) {
    return e.locked_up || (e.entered && *e.entered != e.handler);
  });
  // The cause already tells all there is about a single fault taken by its own handler, so the
  // chain stays empty.
  if (events.size() == 1 && !escalated) return s;
  for (const FaultEvent& e : events) {
    std::string step = e.what + " at " + describe(e.pc) + " in " + exc::Name(e.raised_in) + ": ";
    // Lock-up is tested first because such an event has no entered exception and would otherwise
    // read as pending. The later tests may read *e.entered only because the empty case comes
    // before them.
    if (e.locked_up && e.handler != core::exc::kHardFault)
      step += "escalated from " + exc::Name(e.handler) + " to HardFault, which could not be taken: the core locked up";
    else if (e.locked_up) step += "HardFault could not be taken: the core locked up";
    else if (!e.entered) step += "pending";
    else if (*e.entered != e.handler) step += "escalated from " + exc::Name(e.handler) + " to " + exc::Name(*e.entered);
    else step += "taken as " + exc::Name(*e.entered);
    s.chain.push_back(step);
  }
  return s;
}

std::vector<std::string> FaultLines(const FaultSummary& s) {
  std::vector<std::string> lines;
  std::string cause = "fault: " + (s.cause.empty() ? std::string("none recorded") : s.cause);
  // There is no pc when the log was empty; the cause then stands alone, without instruction or
  // place.
  if (s.pc) {
    cause += s.imprecise ? ", after `" : ", by `";
    cause += s.instruction + "` at " + s.where + " (pc " + Hex(*s.pc) + ")";
    if (s.imprecise) cause += ": a buffered write, so the stacked pc is a later one";
  }
  lines.push_back(cause);
  const FaultStatus& f = s.status;
  std::string status = "fault status: CFSR " + Hex(f.cfsr);
  if (const std::string d = DecodeCfsr(f.cfsr); !d.empty()) status += " (" + d + ")";
  status += ", HFSR " + Hex(f.hfsr);
  if (const std::string d = DecodeHfsr(f.hfsr); !d.empty()) status += " (" + d + ")";
  // The address registers are printed in any case, but their value belongs to a fault only while
  // the matching valid bit in CFSR is set.
  status += ", MMFAR " + Hex(f.mmfar) + ((f.cfsr & cf::kMmarValid) != 0 ? " (valid)" : "");
  status += ", BFAR " + Hex(f.bfar) + ((f.cfsr & cf::kBfarValid) != 0 ? " (valid)" : "");
  lines.push_back(status);
  if (s.frame) {
    const StackedFrame& fr = *s.frame;
    lines.push_back("stacked frame: pc " + Hex(fr.pc) + " at " + s.frame_where + ", lr " + Hex(fr.lr) + ", xpsr " +
                    Hex(fr.xpsr) + ", r0 " + Hex(fr.r[0]) + ", at " + Hex(fr.address) + " on the " +
                    (fr.process ? "process" : "main") + " stack");
  }
  // The seven spaces are as wide as "chain: ", so the later steps line up under the first.
  for (std::size_t i = 0; i < s.chain.size(); ++i)
    lines.push_back((i == 0 ? "chain: " : "       ") + s.chain[i]);
  return lines;
}

}  // namespace sim
