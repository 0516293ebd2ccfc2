// A scripted audio system: devices with a chosen default configuration (or none), and
// streams whose buffers the test delivers by hand, as the audio API's thread would.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "recording/audio_source.h"

namespace testsupport {

class FakeAudio {
 public:
  enum class Which { output, input };

  // What the next recorder finds; a missing entry is a missing device.
  void set_device(Which w, std::optional<recording::StreamConfig> config) {
    std::lock_guard<std::mutex> l(mu_);
    if (config) configs_[w] = *config;
    else configs_.erase(w);
  }

  // Waits until `n` streams play; then delivers to the one of that device.
  void wait_for_streams(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return playing_.size() >= n; });
  }
  template <class Sample>
  void deliver(Which w, const std::vector<Sample>& samples) {
    recording::AudioDataCallback cb;
    {
      std::lock_guard<std::mutex> l(mu_);
      cb = playing_.at(w);
    }
    cb(samples.data(), samples.size());
  }
  void reset() {
    std::lock_guard<std::mutex> l(mu_);
    configs_.clear();
    playing_.clear();
  }

  std::unique_ptr<recording::AudioHost> make_host();

 private:
  class Stream : public recording::AudioStream {
   public:
    Stream(FakeAudio* a, Which w, recording::AudioDataCallback cb) : a_(a), w_(w), cb_(std::move(cb)) {}
    ~Stream() override {
      std::lock_guard<std::mutex> l(a_->mu_);
      a_->playing_.erase(w_);
    }
    core::Result<void> play() override {
      {
        std::lock_guard<std::mutex> l(a_->mu_);
        a_->playing_[w_] = cb_;
      }
      a_->cv_.notify_all();
      return {};
    }

   private:
    FakeAudio* a_;
    Which w_;
    recording::AudioDataCallback cb_;
  };
  class Device : public recording::AudioDevice {
   public:
    Device(FakeAudio* a, Which w, recording::StreamConfig c) : a_(a), w_(w), c_(c) {}
    core::Result<recording::StreamConfig> default_config() override { return c_; }
    core::Result<std::unique_ptr<recording::AudioStream>> build_input_stream(const recording::StreamConfig&,
                                                                             recording::AudioDataCallback cb) override {
      return std::unique_ptr<recording::AudioStream>(std::make_unique<Stream>(a_, w_, std::move(cb)));
    }

   private:
    FakeAudio* a_;
    Which w_;
    recording::StreamConfig c_;
  };
  class Host : public recording::AudioHost {
   public:
    explicit Host(FakeAudio* a) : a_(a) {}
    std::unique_ptr<recording::AudioDevice> default_output_device() override { return device(Which::output); }
    std::unique_ptr<recording::AudioDevice> default_input_device() override { return device(Which::input); }

   private:
    std::unique_ptr<recording::AudioDevice> device(Which w) {
      std::lock_guard<std::mutex> l(a_->mu_);
      auto it = a_->configs_.find(w);
      if (it == a_->configs_.end()) return nullptr;
      return std::make_unique<Device>(a_, w, it->second);
    }
    FakeAudio* a_;
  };

  std::mutex mu_;  // guards configs_ and playing_
  std::condition_variable cv_;
  std::map<Which, recording::StreamConfig> configs_;
  std::map<Which, recording::AudioDataCallback> playing_;
};

inline std::unique_ptr<recording::AudioHost> FakeAudio::make_host() { return std::make_unique<Host>(this); }

}  // namespace testsupport
