// Monitors from DXGI: adapters and their outputs in the factory's order, refresh rates
// from the display settings of each output's device.
#include <windows.h>
#include <dxgi.h>

#include "core/win32/com.h"
#include "core/win32/wide.h"
#include "janelas/display_adapters.h"

namespace janelas {

namespace {

using core::win32::ComPtr;

// Values are clockwise-style right-angle steps taken from the enum alone, so nothing but 0, 90,
// 180 or 270 comes out.
uint32_t rotation_degrees(DXGI_MODE_ROTATION r) {
  switch (r) {
    case DXGI_MODE_ROTATION_ROTATE90: return 90;
    case DXGI_MODE_ROTATION_ROTATE180: return 180;
    case DXGI_MODE_ROTATION_ROTATE270: return 270;
    default: return 0;  // identity, or unspecified
  }
}

class DxgiAdapter : public DisplayAdapter {
 public:
  explicit DxgiAdapter(ComPtr<IDXGIAdapter1> a) : adapter_(std::move(a)) {}

  // A failed read gives none instead of the zero left in `desc`, so it cannot pass for a real id.
  std::optional<uint32_t> vendor_id() override {
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(adapter_->GetDesc1(&desc))) return std::nullopt;
    return desc.VendorId;
  }

  // There are three outcomes: no such output (`exists` stays false, also for an index past the
  // last), an output whose description cannot be read (`exists` alone is set), and a described
  // one. Setting `exists` before GetDesc lets a caller tell the end of the outputs from a single
  // unreadable one.
  OutputSlot output(uint32_t index) override {
    OutputSlot slot;
    IDXGIOutput* raw = nullptr;
    if (FAILED(adapter_->EnumOutputs(index, &raw)) || !raw) return slot;
    ComPtr<IDXGIOutput> out(raw);  // released before the next output
    slot.exists = true;
    DXGI_OUTPUT_DESC desc{};
    if (FAILED(out->GetDesc(&desc))) return slot;
    const RECT& r = desc.DesktopCoordinates;
    // The last two coordinates are edges, not sizes: a 1920 × 1080 monitor just right of another
    // of that size gives 1920, 0, 3840, 1080.
    slot.desc = OutputDesc{core::win32::from_wide(desc.DeviceName), desc.AttachedToDesktop != FALSE,
                           int32_t(r.left), int32_t(r.top), int32_t(r.right), int32_t(r.bottom),
                           rotation_degrees(desc.Rotation)};
    return slot;
  }

 private:
  ComPtr<IDXGIAdapter1> adapter_;
};

class DxgiAdapters : public DisplayAdapters {
 public:
  explicit DxgiAdapters(ComPtr<IDXGIFactory1> f) : factory_(std::move(f)) {}

  // An index past the last adapter makes EnumAdapters1 fail, so null also marks the end when
  // counting up from 0.
  std::unique_ptr<DisplayAdapter> adapter(uint32_t index) override {
    IDXGIAdapter1* raw = nullptr;
    if (FAILED(factory_->EnumAdapters1(index, &raw)) || !raw) return nullptr;
    return std::make_unique<DxgiAdapter>(ComPtr<IDXGIAdapter1>(raw));
  }

  std::optional<uint32_t> current_refresh_hz(const std::string& device_name) override {
    const std::wstring device = core::win32::to_wide(device_name);
    DEVMODEW mode{};
    // EnumDisplaySettingsW needs the structure's size filled in before the call.
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(device.c_str(), ENUM_CURRENT_SETTINGS, &mode)) return std::nullopt;
    return mode.dmDisplayFrequency;
  }

 private:
  ComPtr<IDXGIFactory1> factory_;
};

}  // namespace

std::unique_ptr<DisplayAdapters> make_display_adapters() {
  IDXGIFactory1* raw = nullptr;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&raw))) || !raw) return nullptr;
  return std::make_unique<DxgiAdapters>(ComPtr<IDXGIFactory1>(raw));
}

}  // namespace janelas
