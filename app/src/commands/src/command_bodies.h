#pragma once

#include "command_table.h"

// The preparing half of every command (argument decoding and what the body
// takes of the state); each returns the body that does the work.
namespace vandrel::app::commands {

#define VANDREL_COMMAND(fn) \
  [[nodiscard]] std::expected<Body, std::string> fn(const ArgReader& args, const std::shared_ptr<AppState>& state)

// Opening, closing and unlocking (source.cpp).
VANDREL_COMMAND(open_apfs_source);
VANDREL_COMMAND(close_apfs_source);
VANDREL_COMMAND(unlock_apfs_volume);
// The disk list and the application's information (disks.cpp).
VANDREL_COMMAND(discover_disks);
VANDREL_COMMAND(get_app_info);
// Listing, details and search (browse.cpp).
VANDREL_COMMAND(list_apfs_dir);
VANDREL_COMMAND(stat_apfs_entry);
VANDREL_COMMAND(search_apfs_volume);
// Snapshots, space, integrity and export (volume_reports.cpp).
VANDREL_COMMAND(list_apfs_snapshots);
VANDREL_COMMAND(analyze_apfs_space);
VANDREL_COMMAND(verify_apfs_integrity);
VANDREL_COMMAND(export_apfs_path);
// Preview and hex dump (preview.cpp).
VANDREL_COMMAND(preview_apfs_file);
// Writes (writes.cpp), the overlay (overlay_commands.cpp), opening in the system (os_commands.cpp).
VANDREL_COMMAND(create_apfs_folder);
VANDREL_COMMAND(import_files_to_apfs);
VANDREL_COMMAND(save_apfs_text_file);
VANDREL_COMMAND(rename_apfs_entry);
VANDREL_COMMAND(delete_apfs_entry);
VANDREL_COMMAND(transfer_apfs_entries);
VANDREL_COMMAND(open_apfs_entry_in_os);
VANDREL_COMMAND(get_overlay_summary);
VANDREL_COMMAND(apply_overlay_to_dir);
VANDREL_COMMAND(clear_overlay);
// Ejecting, cloning and the portable kit (os_commands.cpp).
VANDREL_COMMAND(safe_eject_physical_disk);
VANDREL_COMMAND(clone_apfs_image);
VANDREL_COMMAND(create_portable_access_kit);
// Virtual drives (drives.cpp).
VANDREL_COMMAND(start_webdav_drive);
VANDREL_COMMAND(stop_webdav_drive);
VANDREL_COMMAND(list_webdav_drives);
VANDREL_COMMAND(attach_webdav_os);

#undef VANDREL_COMMAND

// A body that answers `text` as its error.
[[nodiscard]] Body failing_body(std::string text);

}  // namespace vandrel::app::commands
