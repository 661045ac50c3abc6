#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/devices.h"

// The host's devices behind Device; used by the factory in devices.cc.
namespace kestrel::platform {

// A print queue: each opening runs the printing system's submit program (`lp_program`, to
// `queue` or to the default queue when it is empty) with the report on its standard input,
// raw or, with `text`, converted to UTF-8 plain text; closing waits for it and checks its
// exit status, then asks the printing system's status program (lpstat, beside lp) whether
// the queue is stopped, or, when lp failed, whether the scheduler can be reached at all.
[[nodiscard]] std::unique_ptr<Device> make_queue_device(std::string queue, std::string lp_program,
                                                        bool text);

// An existing character device or FIFO at `path`, never created. With a baud rate it must be
// a serial line, set raw at that speed; without, a terminal device is set raw at its speed
// and any other device is written as it is. The line's settings are restored on closing.
[[nodiscard]] std::unique_ptr<Device> make_char_device(std::string path, std::optional<int> baud);

}  // namespace kestrel::platform
