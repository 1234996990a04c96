#include <variant>

#include "app/handlers.hpp"

Task App::update(Message& message) {
    return msg::visit([this](auto& m) { return on(*this, m); }, message);
}

Task on(App&, msg::Noop&) { return {}; }
