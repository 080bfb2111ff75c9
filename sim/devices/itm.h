// The instrumentation trace macrocell (ITM) and the trace port interface
// unit (TPIU) as software sees them. A write to an enabled stimulus port
// (DEMCR.TRCENA, TCR.ITMENA and the port's TER bit set) goes out as a trace
// packet, handed to the sink; while any of them is clear the write is
// ignored, as on the device. TER, TPR and TCR take writes only once the
// lock access register is unlocked. An unprivileged write to a port that
// TPR reserves for privileged code is ignored. The TPIU's registers read
// their reset values and keep what is written; no trace port is modelled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/system_map.h"
#include "sim/devices/register_block.h"

namespace sim {

// One stimulus port write: the port, the value and its size in bytes (1, 2 or 4).
struct ItmPacket {
  unsigned port;
  std::uint32_t value;
  unsigned size;
};

class Itm : public Device {
 public:
  struct Context {
    std::function<bool()> trace_enabled;  // DEMCR.TRCENA
    std::function<bool()> privileged;     // the running code is privileged
    std::function<void(const ItmPacket&)> sink;
  };
  explicit Itm(Context context);

  void Reset() override;
  const char* RegisterName(std::uint32_t offset) const override;
  std::uint32_t Read(std::uint32_t offset, unsigned size) override;
  WriteEffect Write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

  std::uint32_t ter() const { return ter_; }
  std::uint32_t tcr() const { return tcr_; }
  std::uint64_t packets() const { return packets_; }  // writes that went out

 private:
  bool Enabled(unsigned port) const;

  Context context_;
  std::vector<std::string> port_names_;
  std::uint32_t ter_ = 0, tpr_ = 0, tcr_ = 0;
  bool locked_ = true;
  std::uint64_t packets_ = 0;
};

class Tpiu : public TableDevice<Tpiu> {
 public:
  Tpiu();

 private:
  friend class TableDevice<Tpiu>;
  static const Register<Tpiu> kRegisters[];
};

}  // namespace sim
