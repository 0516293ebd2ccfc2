// The monitor list: every output attached to the desktop, adapter by adapter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "janelas/display_adapters.h"
#include "janelas/records.h"

namespace janelas {

// "NVIDIA", "Intel", "AMD", or "GPU" for any other vendor id.
std::string vendor_word(uint32_t vendor_id);

// Walks `adapters` (null gives an empty list) in enumeration order.
std::vector<MonitorInfo> list_monitors_from(DisplayAdapters* adapters);

// The system's monitors. Keeps no state; callable from any thread.
std::vector<MonitorInfo> list_monitors_dxgi();

}  // namespace janelas
