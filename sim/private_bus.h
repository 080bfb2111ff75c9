// The core's own spaces on the private peripheral bus as the bus decodes
// them: the system control space and the DWT (the core model's registers),
// the ITM and the TPIU.
#pragma once

#include <functional>

#include "sim/bus.h"
#include "sim/core/core.h"
#include "sim/devices/itm.h"
#include "sim/devices/system_space.h"

namespace sim {

class PrivateBus {
 public:
  // `itm`: each write to an enabled stimulus port.
  PrivateBus(core::Core& core, std::function<void(const ItmPacket&)> itm);
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Adds the spaces to the bus, beside the peripherals.
  void AddTo(Bus& bus);
  void Reset();
  const Itm& itm() const { return itm_; }

 private:
  SystemSpace scs_, dwt_;
  Itm itm_;
  Tpiu tpiu_;
};

}  // namespace sim
