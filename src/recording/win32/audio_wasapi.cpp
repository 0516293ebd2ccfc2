// Audio capture on Windows through WASAPI in shared mode: the default render endpoint
// in loopback for the system sound, the default capture endpoint for the microphone,
// each in its mix format, read by a polling thread per stream. The host counts the
// system's changes of default device (IMMNotificationClient), and a stream whose reads
// fail says so, so that the recorder opens the device the user switched to.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/os_error.h"
#include "core/win32/com.h"
#include "recording/audio_source.h"
#include "core/thread.h"

namespace recording {

namespace {

using core::win32::ComPtr;
using MixFormat = core::win32::TaskMem<WAVEFORMATEX>;

// COM for the calling thread, for one scope (multithreaded apartment).
struct ComApartment : core::win32::ComApartment {
  ComApartment() : core::win32::ComApartment(COINIT_MULTITHREADED) {}
};

core::Err hr_error(HRESULT hr) { return core::Err(core::os_error_text(int(hr))); }

constexpr REFERENCE_TIME kBufferHns = 1'000'000;  // 100 ms of shared-mode buffer
constexpr DWORD kPollMs = 10;

SampleFormat format_of(const WAVEFORMATEX& f) {
  if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32) return SampleFormat::f32;
  if (f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16) return SampleFormat::i16;
  if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22) {
    const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
    // The KSDATAFORMAT_SUBTYPE_* GUIDs share one base and differ in the first field.
    static const GUID base = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    GUID sub = x.SubFormat;
    const unsigned long tag = sub.Data1;
    sub.Data1 = 0;
    if (IsEqualGUID(sub, base)) {
      if (tag == WAVE_FORMAT_IEEE_FLOAT && x.Format.wBitsPerSample == 32) return SampleFormat::f32;
      if (tag == WAVE_FORMAT_PCM && x.Format.wBitsPerSample == 16) return SampleFormat::i16;
    }
  }
  return SampleFormat::other;
}

class WasapiStream : public AudioStream {
 public:
  WasapiStream(ComPtr<IAudioClient> client, ComPtr<IAudioCaptureClient> capture, uint16_t channels,
               size_t bytes_per_sample, AudioDataCallback cb)
      : client_(std::move(client)),
        capture_(std::move(capture)),
        channels_(channels),
        bytes_per_sample_(bytes_per_sample),
        cb_(std::move(cb)) {}
  ~WasapiStream() override {
    stop_.store(true);
    if (reader_.joinable()) (void)reader_.join();
    if (started_) client_->Stop();
  }
  WasapiStream(const WasapiStream&) = delete;
  WasapiStream& operator=(const WasapiStream&) = delete;

  core::Result<void> play() override {
    HRESULT hr = client_->Start();
    if (FAILED(hr)) return hr_error(hr);
    started_ = true;
    reader_ = core::Thread::start("recording::wasapi", [this] { read_loop(); });
    return {};
  }
  bool failed() const override { return failed_.load(); }

 private:
  // A device unplugged or switched away answers AUDCLNT_E_DEVICE_INVALIDATED from now on:
  // the reader ends and says so, and the recorder reopens the default device.
  void read_loop() {
    ComApartment com;
    std::vector<uint8_t> silence;
    while (!stop_.load()) {
      Sleep(kPollMs);
      UINT32 packet = 0;
      for (;;) {
        if (stop_.load()) return;
        if (FAILED(capture_->GetNextPacketSize(&packet))) {
          failed_.store(true);
          return;
        }
        if (packet == 0) break;
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        if (FAILED(capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) {
          failed_.store(true);
          return;
        }
        const size_t samples = size_t(frames) * channels_;
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
          silence.assign(samples * bytes_per_sample_, 0);
          data = silence.data();
        }
        cb_(data, samples);
        if (FAILED(capture_->ReleaseBuffer(frames))) {
          failed_.store(true);
          return;
        }
      }
    }
  }

  ComPtr<IAudioClient> client_;
  ComPtr<IAudioCaptureClient> capture_;
  uint16_t channels_;
  size_t bytes_per_sample_;
  AudioDataCallback cb_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  bool started_ = false;
  core::Thread reader_;
};

class WasapiDevice : public AudioDevice {
 public:
  WasapiDevice(ComPtr<IMMDevice> device, bool loopback) : device_(std::move(device)), loopback_(loopback) {}

  core::Result<StreamConfig> default_config() override {
    auto client = activate();
    if (!client) return core::Err(client.error());
    WAVEFORMATEX* raw = nullptr;
    HRESULT hr = (*client)->GetMixFormat(&raw);
    if (FAILED(hr)) return hr_error(hr);
    MixFormat f(raw);
    return StreamConfig{f->nChannels, f->nSamplesPerSec, format_of(*f)};
  }

  core::Result<std::unique_ptr<AudioStream>> build_input_stream(const StreamConfig& config,
                                                                AudioDataCallback on_data) override {
    auto client = activate();
    if (!client) return core::Err(client.error());
    WAVEFORMATEX* raw = nullptr;
    HRESULT hr = (*client)->GetMixFormat(&raw);
    if (FAILED(hr)) return hr_error(hr);
    MixFormat f(raw);
    if (f->nChannels != config.channels || f->nSamplesPerSec != config.sample_rate || format_of(*f) != config.format)
      return core::Err("the device's format changed");
    DWORD flags = loopback_ ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;
    hr = (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferHns, 0, f.get(), nullptr);
    if (FAILED(hr)) return hr_error(hr);
    IAudioCaptureClient* cap = nullptr;
    hr = (*client)->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&cap));
    if (FAILED(hr)) return hr_error(hr);
    size_t bytes = config.format == SampleFormat::i16 ? 2 : 4;
    return std::unique_ptr<AudioStream>(std::make_unique<WasapiStream>(
        std::move(*client), ComPtr<IAudioCaptureClient>(cap), config.channels, bytes, std::move(on_data)));
  }

 private:
  core::Result<ComPtr<IAudioClient>> activate() {
    IAudioClient* client = nullptr;
    HRESULT hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
    if (FAILED(hr)) return hr_error(hr);
    return ComPtr<IAudioClient>(client);
  }

  ComPtr<IMMDevice> device_;
  bool loopback_;
};

// Counts the system's changes of the default console endpoints. Its methods run on the
// audio service's threads and only touch atomics; nothing unwinds out of them.
class DefaultDeviceWatch final : public IMMNotificationClient {
 public:
  std::atomic<uint64_t> render_changes{0};
  std::atomic<uint64_t> capture_changes{0};

  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) noexcept override {
    // eConsole is the default the system's settings show, and the one opened here.
    if (role != eConsole) return S_OK;
    if (flow == eRender || flow == eAll) render_changes.fetch_add(1);
    if (flow == eCapture || flow == eAll) capture_changes.fetch_add(1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) noexcept override { return S_OK; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

class WasapiHost : public AudioHost {
 public:
  WasapiHost() {
    IMMDeviceEnumerator* e = nullptr;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&e))))
      enumerator_.reset(e);
    if (enumerator_) {
      core::win32::ComPtr<DefaultDeviceWatch> watch(new DefaultDeviceWatch);
      if (SUCCEEDED(enumerator_->RegisterEndpointNotificationCallback(watch.get()))) watch_ = std::move(watch);
    }
  }
  ~WasapiHost() override {
    // No notification runs once this has returned.
    if (watch_) enumerator_->UnregisterEndpointNotificationCallback(watch_.get());
  }
  WasapiHost(const WasapiHost&) = delete;
  WasapiHost& operator=(const WasapiHost&) = delete;

  std::unique_ptr<AudioDevice> default_output_device() override { return device(eRender); }
  std::unique_ptr<AudioDevice> default_input_device() override { return device(eCapture); }
  uint64_t default_device_changes(bool output) override {
    if (!watch_) return 0;
    return output ? watch_->render_changes.load() : watch_->capture_changes.load();
  }

 private:
  std::unique_ptr<AudioDevice> device(EDataFlow flow) {
    if (!enumerator_) return nullptr;
    IMMDevice* d = nullptr;
    if (FAILED(enumerator_->GetDefaultAudioEndpoint(flow, eConsole, &d)) || !d) return nullptr;
    return std::make_unique<WasapiDevice>(ComPtr<IMMDevice>(d), flow == eRender);
  }

  ComApartment com_;  // first in, last out: every COM object below lives inside it
  ComPtr<IMMDeviceEnumerator> enumerator_;
  ComPtr<DefaultDeviceWatch> watch_;  // registered with enumerator_ while set
};

}  // namespace

// Loopback capture hands its buffers over ahead of the sound the microphone hears.
int64_t system_sound_lead_ms() { return 290; }

// Each host opens its own device enumerator on the recorder's thread, as COM wants.
void warm_audio_host() {}

std::unique_ptr<AudioHost> make_audio_host() { return std::make_unique<WasapiHost>(); }

}  // namespace recording
