// Audio capture on Windows through WASAPI in shared mode: the default render endpoint
// in loopback for the system sound, the default capture endpoint for the microphone,
// each in its mix format, read by a polling thread per stream.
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
#include "recording/rec_thread.h"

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
    reader_ = RecThread::start("recording::wasapi", [this] { read_loop(); });
    return {};
  }

 private:
  void read_loop() {
    ComApartment com;
    std::vector<uint8_t> silence;
    while (!stop_.load()) {
      Sleep(kPollMs);
      UINT32 packet = 0;
      while (!stop_.load() && SUCCEEDED(capture_->GetNextPacketSize(&packet)) && packet > 0) {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        if (FAILED(capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return;
        const size_t samples = size_t(frames) * channels_;
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
          silence.assign(samples * bytes_per_sample_, 0);
          data = silence.data();
        }
        cb_(data, samples);
        capture_->ReleaseBuffer(frames);
      }
    }
  }

  ComPtr<IAudioClient> client_;
  ComPtr<IAudioCaptureClient> capture_;
  uint16_t channels_;
  size_t bytes_per_sample_;
  AudioDataCallback cb_;
  std::atomic<bool> stop_{false};
  bool started_ = false;
  RecThread reader_;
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

class WasapiHost : public AudioHost {
 public:
  WasapiHost() {
    IMMDeviceEnumerator* e = nullptr;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&e))))
      enumerator_.reset(e);
  }

  std::unique_ptr<AudioDevice> default_output_device() override { return device(eRender); }
  std::unique_ptr<AudioDevice> default_input_device() override { return device(eCapture); }

 private:
  std::unique_ptr<AudioDevice> device(EDataFlow flow) {
    if (!enumerator_) return nullptr;
    IMMDevice* d = nullptr;
    if (FAILED(enumerator_->GetDefaultAudioEndpoint(flow, eConsole, &d)) || !d) return nullptr;
    return std::make_unique<WasapiDevice>(ComPtr<IMMDevice>(d), flow == eRender);
  }

  ComApartment com_;  // first in, last out: every COM object below lives inside it
  ComPtr<IMMDeviceEnumerator> enumerator_;
};

}  // namespace

// Loopback capture hands its buffers over ahead of the sound the microphone hears.
int64_t system_sound_lead_ms() { return 290; }

std::unique_ptr<AudioHost> make_audio_host() { return std::make_unique<WasapiHost>(); }

}  // namespace recording
