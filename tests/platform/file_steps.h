#pragma once
// The file layer's writes, watched while one of these lives: the steps they take, in order, and
// one step made to fail with an errno, as a full disk, a folder in the way or a file system
// that refuses a sync would make it fail.

#include <mutex>
#include <string>
#include <vector>

#include "platform/files_system.h"

class FileSteps {
 public:
  explicit FileSteps(const char* failStep = nullptr, int err = 0) : failStep_(failStep), err_(err) {
    self_ = this;
    files_onStep = seen;
  }
  ~FileSteps() {
    files_onStep = nullptr;
    self_ = nullptr;
  }
  FileSteps(const FileSteps&) = delete;
  FileSteps& operator=(const FileSteps&) = delete;

  // The steps taken so far, each as "step path".
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lk(lock_);
    return steps_;
  }

 private:
  static int seen(const char* step, const char* path) {
    FileSteps* s = self_;
    std::lock_guard<std::mutex> lk(s->lock_);
    s->steps_.push_back(std::string(step) + " " + path);
    return s->failStep_ && s->failStep_ == std::string(step) ? s->err_ : 0;
  }
  static inline FileSteps* self_ = nullptr;
  const char* failStep_;
  int err_;
  std::mutex lock_;
  std::vector<std::string> steps_;
};
