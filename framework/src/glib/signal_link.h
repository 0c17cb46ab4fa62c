#pragma once
// The one way the framework hands data to a GObject signal handler: the
// handler's data is a copy of its own, freed by GLib when the handler goes
// (disconnected, or with its object), so no handler outlives what it reads
// and nothing is freed by hand.

#include <glib-object.h>

#include <utility>

namespace fw::detail {

// Connects `callback` to `object`'s `signal`, with a pointer to a `Data` made
// from `data` as its user data.
template <class Data>
gulong connect_owning(gpointer object, const char* signal, GCallback callback, Data data,
                      GConnectFlags flags = GConnectFlags(0)) {
  return g_signal_connect_data(
      object, signal, callback, new Data(std::move(data)),
      [](gpointer owned, GClosure*) { delete static_cast<Data*>(owned); }, flags);
}

}  // namespace fw::detail
