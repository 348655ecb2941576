// Ray queries can be switched off for the whole process (the product's start-up decides); the
// wire only reads the switch. Off, they are neither listed to a page nor granted to a device.
#pragma once

namespace zantrel_host::wire {

bool RayQueryOff();
void SetRayQueryOff(bool off);

}  // namespace zantrel_host::wire
