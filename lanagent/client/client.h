// The client personality: one ACP command per run, replies printed.
#pragma once

namespace lanagent {

int client_main(int argc, char** argv);

}  // namespace lanagent
