// Owns one platform resource and releases it on every path out of a scope.
#ifndef OSTRA_PLATFORM_UNIQUERESOURCE_H_
#define OSTRA_PLATFORM_UNIQUERESOURCE_H_

#include <utility>

namespace ostra {

// `Release` is a callable taking the value; `invalid` marks "nothing owned".
template <typename T, typename Release>
class UniqueResource {
 public:
  UniqueResource(T value, Release release, T invalid = T{})
      : value_(value), invalid_(invalid), release_(std::move(release)) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  T get() const { return value_; }
  explicit operator bool() const { return value_ != invalid_; }

  // Gives up ownership without releasing.
  T release() { return std::exchange(value_, invalid_); }

  void reset() {
    if (value_ != invalid_) release_(std::exchange(value_, invalid_));
  }

 private:
  T value_;
  T invalid_;
  Release release_;
};

}  // namespace ostra

#endif  // OSTRA_PLATFORM_UNIQUERESOURCE_H_
