/*
 * Holds the fixed table of thirty commands and looks commands up by name. Each entry pairs a wire
 * name with the thread it runs on and its preparing function. find_command scans the table in
 * registration order and returns the first entry whose name matches. The file also supplies the
 * shared "not available" text and failing_body, a body that answers a fixed error when it runs.
 */
#include "command_table.h"

#include <array>
#include <fmt/format.h>

#include "command_bodies.h"

namespace vandrel::app {
namespace {

using enum RunsOn;

// Registration order; the five quick commands run on the loop's thread.
constexpr std::array<CommandSpec, 30> kCommands{{
    {"create_portable_access_kit", pool, commands::create_portable_access_kit},
    {"clone_apfs_image", pool, commands::clone_apfs_image},
    {"safe_eject_physical_disk", pool, commands::safe_eject_physical_disk},
    {"attach_webdav_os", pool, commands::attach_webdav_os},
    {"list_webdav_drives", main_loop, commands::list_webdav_drives},
    {"stop_webdav_drive", main_loop, commands::stop_webdav_drive},
    {"start_webdav_drive", pool, commands::start_webdav_drive},
    {"export_apfs_path", pool, commands::export_apfs_path},
    {"verify_apfs_integrity", pool, commands::verify_apfs_integrity},
    {"analyze_apfs_space", pool, commands::analyze_apfs_space},
    {"list_apfs_snapshots", pool, commands::list_apfs_snapshots},
    {"search_apfs_volume", pool, commands::search_apfs_volume},
    {"clear_overlay", main_loop, commands::clear_overlay},
    {"apply_overlay_to_dir", pool, commands::apply_overlay_to_dir},
    {"get_overlay_summary", main_loop, commands::get_overlay_summary},
    {"open_apfs_entry_in_os", pool, commands::open_apfs_entry_in_os},
    {"transfer_apfs_entries", pool, commands::transfer_apfs_entries},
    {"delete_apfs_entry", pool, commands::delete_apfs_entry},
    {"rename_apfs_entry", pool, commands::rename_apfs_entry},
    {"save_apfs_text_file", pool, commands::save_apfs_text_file},
    {"import_files_to_apfs", pool, commands::import_files_to_apfs},
    {"create_apfs_folder", pool, commands::create_apfs_folder},
    {"preview_apfs_file", pool, commands::preview_apfs_file},
    {"stat_apfs_entry", pool, commands::stat_apfs_entry},
    {"list_apfs_dir", pool, commands::list_apfs_dir},
    {"unlock_apfs_volume", pool, commands::unlock_apfs_volume},
    {"close_apfs_source", main_loop, commands::close_apfs_source},
    {"open_apfs_source", pool, commands::open_apfs_source},
    {"discover_disks", pool, commands::discover_disks},
    {"get_app_info", pool, commands::get_app_info},
}};

}  // namespace

// The span views the static array, so it stays valid for the life of the program.
std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  // This is a linear scan over thirty entries, and the string_views compare byte for byte, so
  // "List_apfs_dir" finds nothing.
  for (const CommandSpec& spec : kCommands)
    if (spec.name == name) return &spec;
  // The dispatcher answers a null result with "Command … not found".
  return nullptr;
}

// For example, not_available("Ejecting") gives "Ejecting is not available in this build."
std::string not_available(std::string_view what) { return fmt::format("{} is not available in this build.", what); }

namespace commands {

Body failing_body(std::string text) {
  // The lambda is not mutable, so each run copies the captured text into its error, and the body
  // gives the same answer every time it runs.
  return [text = std::move(text)]() -> BodyResult { return std::unexpected(text); };
}

}  // namespace commands
}  // namespace vandrel::app
