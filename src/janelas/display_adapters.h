// The system's graphics adapters and their outputs, as the monitor list walks them.
// One implementation per system (DXGI on Windows, XRandR on Linux); tests script one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace janelas {

struct OutputDesc {
  std::string device_name;  // what the refresh-rate query takes
  bool attached_to_desktop = false;
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  // Degrees clockwise (0, 90, 180 or 270) that the output turns the image its adapter
  // scans out; the desktop rectangle above is already the turned one.
  uint32_t rotation = 0;
};

struct OutputSlot {
  bool exists = false;             // false ends the walk over this adapter's outputs
  std::optional<OutputDesc> desc;  // none when the output's description cannot be read
};

class DisplayAdapter {
 public:
  virtual ~DisplayAdapter() = default;
  // The PCI vendor id; none when the adapter's description cannot be read.
  virtual std::optional<uint32_t> vendor_id() = 0;
  virtual OutputSlot output(uint32_t index) = 0;
};

class DisplayAdapters {
 public:
  virtual ~DisplayAdapters() = default;
  // Adapter `index`; null ends the walk over adapters.
  virtual std::unique_ptr<DisplayAdapter> adapter(uint32_t index) = 0;
  // The current refresh rate of the named output as the system reports it (0 included);
  // none when the display settings cannot be read.
  virtual std::optional<uint32_t> current_refresh_hz(const std::string& device_name) = 0;
};

// Null when the system's adapter enumeration cannot be started. May be called on any
// thread; the object belongs to the calling thread.
std::unique_ptr<DisplayAdapters> make_display_adapters();

}  // namespace janelas
