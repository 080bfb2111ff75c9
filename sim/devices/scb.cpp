/*
 * Serves three system control registers from a table: two are stored, ICSR is computed from the
 * core at each read.
 */
#include "sim/devices/scb.h"

#include "platform/device/registers.h"

namespace sim {
namespace {

using namespace dev::scb;

// The register constants are absolute addresses, the table wants offsets.
constexpr std::uint32_t Off(std::uint32_t address) { return address - dev::kScsBase; }
constexpr std::uint32_t kIcsrVectActive = 0x1FF;

}  // namespace

const Register<Scb> Scb::kRegisters[] = {
    {"ICSR", Off(ICSR), 0, 0, 0, &Scb::Icsr},
    {"SHCSR", Off(SHCSR), 0, kShcsrFaultEnables},
    {"CPACR", Off(CPACR), 0, kCpacrFpuFull},
};

Scb::Scb(const CoreState& core) : TableDevice(kRegisters), core_(core) {}

std::uint32_t Scb::cpacr() const { return reg(Off(CPACR)); }
std::uint32_t Scb::shcsr() const { return reg(Off(SHCSR)); }
// 0 in thread mode, as ActiveException gives it.
std::uint32_t Scb::Icsr() const { return core_.ActiveException() & kIcsrVectActive; }

}  // namespace sim
