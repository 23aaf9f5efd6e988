#pragma once

// The desktop's CLIPBOARD selection through GTK; UI thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace clipboard::desktop {

using Items = std::map<uint32_t, std::vector<uint8_t>>;

// A display is open and the caller is its UI thread.
bool active();
// Takes the selection with these items; names give registered formats' targets.
void publish(const Items& items, const std::map<uint32_t, std::string>& names);
// Whether our last publication still holds the selection; its items.
bool owned(Items* items);
// Asks the selection's owner for a format; false when it has none.
bool fetch(uint32_t format, const std::string& name, std::vector<uint8_t>& out);

}  // namespace clipboard::desktop
