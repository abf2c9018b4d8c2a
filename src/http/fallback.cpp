#include "http/fallback.hpp"

#include "http/webui.hpp"

namespace tarnwick::http {

Response fallback_without_web_client(Request& request) {
    static WebClient none({});
    return none.fallback(request);
}

} // namespace tarnwick::http
