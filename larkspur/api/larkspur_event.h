// A message to the library's window (fit to the host's panel, close), carried as a Qt event.
#pragma once

#include <QEvent>

#include <cstdint>

#include "larkspur/api/larkspur_records.h"

namespace larkspur {

class TLarkspurMessageEvent : public QEvent {
 public:
  TLarkspurMessageEvent(uint32_t message, uintptr_t wparam, intptr_t lparam)
      : QEvent(static_cast<QEvent::Type>(kLarkspurEventType)),
        Message(message),
        WParam(wparam),
        LParam(lparam) {}
  uint32_t Message;
  uintptr_t WParam;
  intptr_t LParam;
};

}  // namespace larkspur
