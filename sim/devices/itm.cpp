#include "sim/devices/itm.h"

namespace sim {

using namespace core::itm;

Itm::Itm(Context context) : context_(std::move(context)) {
  for (unsigned n = 0; n < kPorts; ++n) port_names_.push_back("STIM" + std::to_string(n));
}

void Itm::Reset() {
  ter_ = tpr_ = tcr_ = 0;
  locked_ = true;
}

const char* Itm::RegisterName(std::uint32_t offset) const {
  const std::uint32_t word = offset & ~3u;
  if (word < 4 * kPorts) return port_names_[word / 4].c_str();
  switch (word) {
    case kTer: return "TER";
    case kTpr: return "TPR";
    case kTcr: return "TCR";
    case kLar: return "LAR";
    case kLsr: return "LSR";
    default: return nullptr;
  }
}

bool Itm::Enabled(unsigned port) const {
  return (tcr_ & kTcrItmEna) != 0 && ((ter_ >> port) & 1u) != 0 && context_.trace_enabled && context_.trace_enabled();
}

std::uint32_t Itm::Read(std::uint32_t offset, unsigned size) {
  const std::uint32_t word = offset & ~3u;
  std::uint32_t value = 0;
  if (word < 4 * kPorts) value = kPortReady;  // the output never backs up: a port always takes a write
  else if (word == kTer) value = ter_;
  else if (word == kTpr) value = tpr_;
  else if (word == kTcr) value = tcr_;
  else if (word == kLsr) value = kLsrPresent | (locked_ ? kLsrLocked : 0u);
  return NarrowRead(value, offset, size);
}

WriteEffect Itm::Write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const std::uint32_t word = offset & ~3u;
  if (word < 4 * kPorts) {
    const unsigned port = word / 4;
    const bool reserved = ((tpr_ >> (port / 8)) & 1u) != 0;
    if (!Enabled(port) || (reserved && context_.privileged && !context_.privileged())) return {};
    ++packets_;
    // The packet holds the bytes the access wrote, from its lowest lane.
    if (context_.sink) context_.sink({port, size >= 4 ? value : value & ((1u << (8 * size)) - 1), size});
    return {};
  }
  if (word == kLar) {
    locked_ = value != kUnlockKey;
    return {};
  }
  if (locked_) return {};
  if (word == kTer) ter_ = MergeWrite(ter_, offset, size, value);
  else if (word == kTpr) tpr_ = MergeWrite(tpr_, offset, size, value) & kTprWritable;
  else if (word == kTcr) tcr_ = MergeWrite(tcr_, offset, size, value) & kTcrWritable;
  return {};
}

// The TPIU's reset values (the Cortex-M4's): SSPSR port sizes 1 to 4,
// CSPSR 1, SPPR 1 (synchronous trace port), FFSR FtNonStop, FFCR TrigIn
// and EnFCont, TYPE the asynchronous modes it has.
const Register<Tpiu> Tpiu::kRegisters[] = {
    {"SSPSR", 0x000, 0x0000000F, 0},
    {"CSPSR", 0x004, 0x00000001, 0x0000000F},
    {"ACPR", 0x010, 0x00000000, 0x00001FFF},
    {"SPPR", 0x0F0, 0x00000001, 0x00000003},
    {"FFSR", 0x300, 0x00000008, 0},
    {"FFCR", 0x304, 0x00000102, 0x00000102},
    {"TYPE", 0xFC8, 0x00000CA1, 0},
};

Tpiu::Tpiu() : TableDevice<Tpiu>(kRegisters) {}

}  // namespace sim
