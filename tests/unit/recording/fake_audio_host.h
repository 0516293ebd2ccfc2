// A scripted audio system: devices with a chosen default configuration (or none), and
// streams whose buffers the test delivers by hand, as the audio API's thread would. The
// default device can change under a recorder, and a stream can stop, as a device
// unplugged or switched away does.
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

  // The system's default device becomes another (none: no such device any more).
  void change_default(Which w, std::optional<recording::StreamConfig> config) {
    set_device(w, config);
    std::lock_guard<std::mutex> l(mu_);
    ++changes_[w];
  }
  // The stream playing on that device stops delivering for good.
  void fail_stream(Which w) {
    std::lock_guard<std::mutex> l(mu_);
    failed_[w] = true;
  }
  // Waits until `n` streams have been built on that device in all.
  void wait_for_built(Which w, int n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return built_[w] >= n && playing_.count(w); });
  }
  // Waits until no stream plays on that device.
  void wait_for_none(Which w) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return !playing_.count(w); });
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
    changes_.clear();
    failed_.clear();
    built_.clear();
  }

  std::unique_ptr<recording::AudioHost> make_host();

 private:
  class Stream : public recording::AudioStream {
   public:
    Stream(FakeAudio* a, Which w, recording::AudioDataCallback cb) : a_(a), w_(w), cb_(std::move(cb)) {}
    ~Stream() override {
      {
        std::lock_guard<std::mutex> l(a_->mu_);
        a_->playing_.erase(w_);
      }
      a_->cv_.notify_all();
    }
    bool failed() const override {
      std::lock_guard<std::mutex> l(a_->mu_);
      return a_->failed_.count(w_) && a_->failed_.at(w_);
    }
    core::Result<void> play() override {
      {
        std::lock_guard<std::mutex> l(a_->mu_);
        a_->playing_[w_] = cb_;
        a_->failed_[w_] = false;
        ++a_->built_[w_];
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
    uint64_t default_device_changes(bool output) override {
      std::lock_guard<std::mutex> l(a_->mu_);
      auto it = a_->changes_.find(output ? Which::output : Which::input);
      return it == a_->changes_.end() ? 0 : it->second;
    }

   private:
    std::unique_ptr<recording::AudioDevice> device(Which w) {
      std::lock_guard<std::mutex> l(a_->mu_);
      auto it = a_->configs_.find(w);
      if (it == a_->configs_.end()) return nullptr;
      return std::make_unique<Device>(a_, w, it->second);
    }
    FakeAudio* a_;
  };

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::map<Which, recording::StreamConfig> configs_;
  std::map<Which, recording::AudioDataCallback> playing_;
  std::map<Which, uint64_t> changes_;
  std::map<Which, bool> failed_;
  std::map<Which, int> built_;
};

inline std::unique_ptr<recording::AudioHost> FakeAudio::make_host() { return std::make_unique<Host>(this); }

}  // namespace testsupport
