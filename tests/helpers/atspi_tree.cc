// Prints the accessibility tree of the application with the given process id,
// as a screen reader reads it through the accessibility bus of the session
// named by DBUS_SESSION_BUS_ADDRESS: one node a line, indented by depth,
//
//   <role>|<name>|<text, line feeds as \n>|<attribute=value;...>
//
//   atspi_tree PID
//
// Exits 1 when no application of that process is on the bus.

#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string owned(gchar* text) {
  std::string value = text ? text : "";
  g_free(text);
  return value;
}

std::string one_line(std::string text) {
  for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.replace(at, 1, "\\n");
  return text;
}

std::string text_of(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (!text) return "";
  const gint count = atspi_text_get_character_count(text, nullptr);
  std::string value = owned(atspi_text_get_text(text, 0, count, nullptr));
  g_object_unref(text);
  return value;
}

std::string attributes_of(AtspiAccessible* node) {
  std::string value;
  GHashTable* table = atspi_accessible_get_attributes(node, nullptr);
  if (!table) return value;
  GHashTableIter at;
  gpointer key, entry;
  g_hash_table_iter_init(&at, table);
  while (g_hash_table_iter_next(&at, &key, &entry)) {
    value += std::string(static_cast<char*>(key)) + "=" + static_cast<char*>(entry) + ";";
  }
  g_hash_table_unref(table);
  return value;
}

void print_tree(AtspiAccessible* node, int depth) {
  const std::string role = owned(atspi_accessible_get_role_name(node, nullptr));
  const std::string name = owned(atspi_accessible_get_name(node, nullptr));
  std::printf("%*s%s|%s|%s|%s\n", depth * 2, "", role.c_str(), one_line(name).c_str(), one_line(text_of(node)).c_str(),
              attributes_of(node).c_str());
  const gint children = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < children && depth < 64; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
      print_tree(child, depth + 1);
      g_object_unref(child);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: atspi_tree PID\n");
    return 2;
  }
  const auto pid = static_cast<guint>(std::strtoul(argv[1], nullptr, 10));
  atspi_init();
  AtspiAccessible* desktop = atspi_get_desktop(0);
  bool found = false;
  const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (atspi_accessible_get_process_id(app, nullptr) == pid) {
      print_tree(app, 0);
      found = true;
    }
    g_object_unref(app);
  }
  std::fflush(stdout);
  return found ? 0 : 1;
}
