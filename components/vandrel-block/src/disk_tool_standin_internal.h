#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vandrel/block/disk_tools.h"
#include "vandrel/block/partition_map.h"
#include "vandrel/block/plist.h"
#include "vandrel/host/block_devices.h"

namespace vandrel::block::standin {

// The partition map of a device by name ("sda"), or nothing when it cannot be
// read.
using PartitionDetector = std::function<std::optional<PartitionMap>(const std::string& device_name)>;

// The property list the disk tool or the media registry would print for one of
// the four discovery requests, built from the kernel's device table; nothing
// for any other request.
[[nodiscard]] std::optional<PlistValue> answer_request(const ToolRequest& request,
                                                       const std::vector<host::BlockDevice>& devices,
                                                       const PartitionDetector& detect);

// An XML property list (version 1.0) of the value, as the system tools print
// them; texts are made valid UTF-8 and characters XML cannot hold become U+FFFD.
[[nodiscard]] std::string write_xml_plist(const PlistValue& value);

}  // namespace vandrel::block::standin
