// A page's web messages routed to a `Wire` as page hosting routes them: a number decodes the ring
// up to that write total (a fraction flags the end of a frame), "hello" shares the buffer,
// "adapter" and "device" go to the wire's requests. For harnesses whose page is a real browser.
#pragma once

#include <string_view>

#include "host/src/wire/wire.h"

namespace zantrel_host::wire::testing {

class PageRouter {
 public:
  explicit PageRouter(Wire& wire) : wire_(wire) {}
  // False for a message none of the above.
  bool Route(std::string_view text);

 private:
  Wire& wire_;
};

}  // namespace zantrel_host::wire::testing
