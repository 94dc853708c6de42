// The root of the objects that travel through the worker pool's queues. Queues own their objects
// through std::unique_ptr<TObject>; receivers find the concrete type with dynamic_cast.
#pragma once

namespace core {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

}  // namespace core
