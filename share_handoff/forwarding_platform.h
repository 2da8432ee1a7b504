/*
 * Forwards each Platform operation, with the same arguments, to one wrapped platform and returns
 * its result; nothing is caught, so an exception thrown by the inner platform reaches the caller
 * unchanged. The wrapper keeps no state but the reference, so each call reaches the inner platform
 * in the order it is made. A subclass that overrides one operation therefore changes only that
 * step, while every other call behaves exactly as the wrapped platform does.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform.h"

namespace pellidor {

/// Passes every operation on to `inner`, which must outlive it; a subclass overrides only what it changes.
class ForwardingPlatform : public Platform {
 public:
  // Only a reference is kept, so the wrapper owns nothing. Copies of it all reach the same inner
  // platform.
  explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}

  std::shared_ptr<ActivatedEventArgs> GetActivatedEventArgs() override { return inner_.GetActivatedEventArgs(); }
  std::u16string StandardDataFormatId(StandardDataFormat format) override {
    return inner_.StandardDataFormatId(format);
  }

  std::optional<std::u16string> GetEnvironmentVariable(const std::u16string& name) override {
    return inner_.GetEnvironmentVariable(name);
  }
  std::u16string GetKnownFolderPath(KnownFolder folder) override { return inner_.GetKnownFolderPath(folder); }
  LocalTime GetLocalTime() override { return inner_.GetLocalTime(); }
  int64_t GetSystemTimeTicksSince1970() override { return inner_.GetSystemTimeTicksSince1970(); }
  uint32_t RandomBelow(uint32_t bound) override { return inner_.RandomBelow(bound); }

  void CreateDirectories(const std::u16string& path) override { inner_.CreateDirectories(path); }
  void AppendToFile(const std::u16string& path, const std::string& bytes) override {
    inner_.AppendToFile(path, bytes);
  }
  void ReplaceFileWhole(const std::u16string& temporary, const std::u16string& target,
                        std::string_view bytes) override {
    inner_.ReplaceFileWhole(temporary, target, bytes);
  }
  std::unique_ptr<OutputFile> CreateNewFile(const std::u16string& path) override {
    return inner_.CreateNewFile(path);
  }
  // The shared pointers are moved on rather than copied, so the streams pass to the inner platform
  // with no extra reference held here while the copy runs.
  AsyncOp<void> CopyAsync(std::shared_ptr<InputStream> input, std::shared_ptr<OutputFile> output) override {
    return inner_.CopyAsync(std::move(input), std::move(output));
  }
  int64_t GetFileLength(const std::u16string& path) override { return inner_.GetFileLength(path); }
  std::optional<std::u16string> GetFullPathName(const std::u16string& path) override {
    return inner_.GetFullPathName(path);
  }
  PathKind ProbePath(const std::u16string& path) override { return inner_.ProbePath(path); }

  void StartProcess(const std::u16string& program, const std::u16string& command_line,
                    const std::u16string& working_folder) override {
    inner_.StartProcess(program, command_line, working_folder);
  }
  int32_t ShowMessageBox(const std::u16string& text, const std::u16string& caption, uint32_t type) override {
    return inner_.ShowMessageBox(text, caption, type);
  }

 private:
  // Being a reference, this member cannot be rebound, which leaves the class copy-constructible
  // but not copy-assignable.
  Platform& inner_;
};

}  // namespace pellidor
