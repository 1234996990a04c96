#pragma once
// The simulated companion app's links: started by `am start` of
// vorn.cam/.CamActivity, it dials the computer's camera or microphone port
// and streams H.264 pictures or a PCM tone in bridge records, or dials its
// speaker port and plays what comes, until killed.
//   ... vorn.CamCompanion --role cam|mic|speaker --host H --port P [--width W
//       --height H --fps F --bitrate B --rotation R] [--token T]

#include <string>
#include <vector>

namespace companion {

int main(const std::vector<std::string>& args, const std::string& cmdline);

}  // namespace companion
