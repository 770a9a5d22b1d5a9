#pragma once
// One instance per type for the life of the application.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "common/log.h"

namespace parlune::fw {

class StateRegistry {
 public:
  template <typename T>
  void add(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(value));
    if (!inserted) fatal("state already managed for type", typeid(T).name());
  }
  template <typename T>
  T* find() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <typename T>
  T& get() const {
    T* p = find<T>();
    if (!p) fatal("state not managed for type", typeid(T).name());
    return *p;
  }

 private:
  [[noreturn]] static void fatal(const char* what, const char* type) {
    logf("{} {}: a programming error; the program stops", what, type);
    std::abort();
  }
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace parlune::fw
