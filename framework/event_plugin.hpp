// The core "event" plugin: pages listen to, stop listening to and emit application events.
//   plugin:event|listen   {event, target, handler} → the listener's event id
//   plugin:event|unlisten {event, eventId}
//   plugin:event|emit     {event, payload?}
//   plugin:event|emit_to  {target, event, payload?}   target: {"kind": "AnyLabel", "label": "main"}, ...
// Registered by AppBuilder::build before every other plugin.
#pragma once

#include "framework/app.hpp"
#include "framework/plugin.hpp"

namespace dk::framework {

EventTarget read_json(const Json& value, Tag<EventTarget>);
Plugin event_plugin();

}  // namespace dk::framework
