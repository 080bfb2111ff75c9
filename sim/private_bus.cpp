/*
 * Puts the core model's registers and the trace devices on the bus, and gives the ITM callables
 * that ask the core, at each call, whether trace is enabled and whether it runs privileged.
 */
#include "sim/private_bus.h"

#include <utility>

#include "sim/memory_map.h"

namespace sim {

PrivateBus::PrivateBus(core::Core& core, std::function<void(const ItmPacket&)> itm)
    : scs_(core, core::scs::kBase),
      dwt_(core, core::dwt::kBase),
      itm_({[&core] { return (core.demcr() & core::dwt::kDemcrTrcEna) != 0; }, [&core] { return core.Privileged(); },
            std::move(itm)}) {}

void PrivateBus::AddTo(Bus& bus) {
  bus.Add({"", "system", kSystemControlSpace.base, kSystemControlSpace.size, {}, &scs_});
  bus.Add({"", "DWT", kDwt.base, kDwt.size, {}, &dwt_});
  bus.Add({"ITM", "the ITM", kItm.base, kItm.size, {}, &itm_});
  bus.Add({"TPIU", "the TPIU", kTpiu.base, kTpiu.size, {}, &tpiu_});
}

// The two SystemSpace members are left out: their registers belong to the core model.
void PrivateBus::Reset() {
  itm_.Reset();
  tpiu_.Reset();
}

}  // namespace sim
