// lanagent: the management daemon, or under a name holding "lanagent_client"
// the command-line client of the same protocol.
#include <cstring>

#include "client/client.h"
#include "service/daemon.h"

int main(int argc, char** argv) {
  if (argc > 0 && std::strstr(argv[0], "lanagent_client") != nullptr) return lanagent::client_main(argc, argv);
  return lanagent::server_main(argc, argv);
}
