// The interface helpers on real interfaces: a namespace holding eth0 and eth1
// (veth ends) and bond0 (a bridge without ports), judged by what `ip -j addr`
// reports. The root's kernel network files point at the live ones of the
// namespace (SimRoot::link_kernel_net).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "kestrun/base/fileio.h"
#include "kestrun_bin.h"

namespace {

std::string mask_of(int prefix) {
  uint32_t m = prefix == 0 ? 0 : ~0U << (32 - prefix);
  in_addr a{htonl(m)};
  return inet_ntoa(a);
}

// The broadcast address of the interface's IPv4 address (0.0.0.0 when it has none).
std::string address_broadcast(const std::string& json) {
  const size_t info = json.find("\"addr_info\"");
  const std::string b = info == std::string::npos ? "" : kt::json_field(json, "broadcast", info);
  return b.empty() ? "0.0.0.0" : b;
}

std::string dotted(const in_addr& a) { return inet_ntoa(a); }

class NetNs : public ::testing::Test {
 protected:
  void SetUp() override {
    KT_REQUIRE_NETNS();
    lab = std::make_unique<kt::NetLab>();
    nas = &lab->add_host("nas", "192.168.60.2/24", "eth0");
    eth1_mac = lab->add_interface(*nas, "eth1", "10.20.30.4/16");
    for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
             {"ip", "link", "add", "bond0", "type", "bridge"},
             {"ip", "addr", "add", "172.31.0.1/30", "brd", "+", "dev", "bond0"},
             {"ip", "link", "set", "bond0", "up"}})
      ASSERT_EQ(lab->exec(*nas, cmd).code, 0);
    root.appliance().link_kernel_net();
    root.write("/etc/nas_feature", "DEVICE_NETWORK_NUM=2\n");
  }

  // What `ip -j addr show dev <name>` reports.
  std::string ip_json(const std::string& name) { return lab->exec(*nas, {"ip", "-j", "addr", "show", "dev", name}).out; }

  // Runs fn inside the namespace (with its /sys and the root) and returns its text.
  std::string inside(const std::function<std::string()>& fn) {
    return lab->text_in_sys(*nas, [&] {
      kt::SimRoot::Use use(root);
      return fn();
    });
  }

  kt::RunResult cmd(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kt::bin("kestrun_cmd")};
    argv.insert(argv.end(), args.begin(), args.end());
    return lab->exec(*nas, argv, root.env());
  }

  std::unique_ptr<kt::NetLab> lab;
  const kt::NetLab::Host* nas = nullptr;
  std::string eth1_mac;
  kt::SimRoot root;
};

TEST_F(NetNs, QueriesAgreeWithTheKernel) {
  for (const std::string name : {"eth0", "eth1", "bond0"}) {
    const std::string json = ip_json(name);
    const std::string got = inside([&] {
      std::string r;
      unsigned char mac[6] = {};
      in_addr ip{}, mask{}, bcast{}, dst{};
      char text[32];
      Netdev_GetHwAddr(name.c_str(), mac);
      std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
      r += std::string("mac=") + text + "\n";
      r += "ip=" + std::string(Netdev_GetIpAddr(name.c_str(), &ip) == 0 ? dotted(ip) : "-") + "\n";
      r += "mask=" + std::string(Netdev_GetNetmask(name.c_str(), &mask) == 0 ? dotted(mask) : "-") + "\n";
      r += "bcast=" + std::string(Netdev_GetBroadAddr(name.c_str(), &bcast) == 0 ? dotted(bcast) : "-") + "\n";
      r += "dst=" + std::to_string(Netdev_GetDstAddr(name.c_str(), &dst)) + "\n";
      r += "mtu=" + std::to_string(Netdev_GetMtu(name.c_str())) + "\n";
      r += "index=" + std::to_string(Netdev_GetIfIndex(name.c_str())) + "\n";
      r += "up=" + std::to_string(Netdev_GetFlags(name.c_str()) & IFF_UP) + "\n";
      r += "metric=" + std::to_string(Netdev_GetMetric(name.c_str())) + "\n";
      unsigned char map[16];
      std::memset(map, 0xaa, sizeof map);
      const int m = Netdev_GetMap(name.c_str(), map);
      r += "map=" + std::to_string(m) + (std::count(map, map + 16, 0) == 16 ? " zero" : " set") + "\n";
      host_info h{};
      const int filled = LibKestrunBin_FillInfo(&h, name.c_str());
      r += "fill=" + std::to_string(filled) + " " + std::to_string(h.mask_size) + "\n";
      return r;
    });
    const std::string prefix = kt::json_field(json, "prefixlen");
    const std::string want = "mac=" + kt::json_field(json, "address") + "\nip=" + kt::json_field(json, "local") +
                             "\nmask=" + mask_of(std::stoi(prefix)) + "\nbcast=" + address_broadcast(json) +
                             "\ndst=0\nmtu=" + kt::json_field(json, "mtu") + "\nindex=" + kt::json_field(json, "ifindex") +
                             "\nup=1\nmetric=0\nmap=0 zero\nfill=0 " + prefix + "\n";
    EXPECT_EQ(got, want) << name << "\n" << json;
  }
  EXPECT_EQ(kt::json_field(ip_json("eth1"), "address"), eth1_mac);

  // The listing and the lookups by name see this namespace's interfaces only.
  const std::string listing = inside([] {
    return std::to_string(LibKestrunBin_GetNetIfNum()) + " " + std::to_string(LibKestrunBin_IsExistNetIf("eth1")) +
           std::to_string(LibKestrunBin_IsExistNetIf("bond0")) + std::to_string(LibKestrunBin_IsExistNetIf("eth2")) +
           std::to_string(LibKestrunBin_IsExistNetIf("eth"));
  });
  EXPECT_EQ(listing, "4 1100");  // lo, eth0, eth1, bond0
}

TEST_F(NetNs, FailedQueriesSayWhichRequest) {
  const std::string got = inside([] {
    testing::internal::CaptureStderr();
    in_addr a{};
    const int r1 = Netdev_GetIpAddr("nosuch0", &a);
    const int r2 = Netdev_GetMtu("nosuch0");
    unsigned char mac[6];
    const int r3 = Netdev_GetHwAddr("nosuch0", mac);
    return std::to_string(r1) + std::to_string(r2) + std::to_string(r3) + "\n" +
           testing::internal::GetCapturedStderr();
  });
  EXPECT_EQ(got, "-1-1-1\nSIOCGIFADDR :No such device\nSIOCGIFMTU :No such device\nSIOCSIFHWADDR :No such device\n");
}

TEST_F(NetNs, SetIpAddrAndRename) {
  const std::string got = inside([] {
    in_addr addr{}, mask{}, holes{};
    inet_aton("10.20.99.5", &addr);
    inet_aton("255.255.255.0", &mask);
    inet_aton("255.0.255.0", &holes);
    testing::internal::CaptureStderr();
    std::string r = std::to_string(Netdev_SetIpAddr("eth1", addr, mask));
    in_addr now_mask{};
    Netdev_GetNetmask("eth1", &now_mask);
    r += inet_ntoa(now_mask);
    r += std::to_string(Netdev_SetIpAddr("nosuch0", addr, mask));
    // The kernel takes the address and refuses a mask with holes.
    inet_aton("10.20.99.6", &addr);
    r += std::to_string(Netdev_SetIpAddr("eth1", addr, holes));
    return r + "|" + testing::internal::GetCapturedStderr();
  });
  EXPECT_EQ(got, "0255.255.255.0-1-1|SIOCSIFADDR :No such device\nSIOCSIFNETMASK :Invalid argument\n");
  const std::string json = ip_json("eth1");
  EXPECT_EQ(kt::json_field(json, "local"), "10.20.99.6") << json;
  EXPECT_EQ(kt::json_field(json, "prefixlen"), "8") << json;  // the kernel's default for the new address

  // Renaming: a down interface, through the command front end.
  ASSERT_EQ(lab->exec(*nas, {"ip", "link", "add", "tmpa", "type", "veth", "peer", "name", "tmpb"}).code, 0);
  kt::RunResult r = cmd({"nameif", "tmpa", "wdev0"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(lab->exec(*nas, {"ip", "link", "show", "wdev0"}).code, 0);
  r = cmd({"nameif", "nosuch0", "wdev1"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, "Can't change if name\n");
  r = cmd({"nameif", "wdev0", "a/b"});
  EXPECT_EQ(r.out, "Can't change if name\n");
  r = cmd({"nameif", "wdev0"});
  EXPECT_EQ(r.out, "Argument is wrong!");
}

TEST_F(NetNs, NetCommandOnTheInterfaces) {
  const std::string eth0 = "\nif_name  :eth0\nhostname :\nip       :192.168.60.2\nmask     :255.255.255.0\n"
                           "mask_size:24\nnet_addr :192.168.60.0\n";
  const std::string eth1 = "\nif_name  :eth1\nhostname :\nip       :10.20.30.4\nmask     :255.255.0.0\n"
                           "mask_size:16\nnet_addr :10.20.0.0\n";
  kt::RunResult r = cmd({"net"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, eth0 + eth1);  // bond0 is not one of the command's interfaces
  EXPECT_NE(r.err.find("SIOCGIFADDR :No such device"), std::string::npos) << r.err;

  r = cmd({"net", "-i", "eth1", "-o", "ip_addr"});
  EXPECT_EQ(r.out, "10.20.30.4\n");
  r = cmd({"net", "-i", "bond0", "-o", "mask_size", "-o", "net_addr"});
  EXPECT_EQ(r.out, "30\n172.31.0.0\n");
  r = cmd({"net", "-i", "eth0"});
  EXPECT_EQ(r.out, eth0);
  r = cmd({"net", "-i", "eth2", "-o", "ip_addr"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, "");

  const std::string json = ip_json("eth0");
  std::string mac = kt::json_field(json, "address");
  for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  r = cmd({"getifinfo", "eth0"});
  EXPECT_EQ(r.out, "MACADRS_eth0=" + mac + "\nIPADDRS_eth0=192.168.60.2\nBCAST_eth0=" + address_broadcast(json) + "\n" +
                       "NETMASK_eth0=255.255.255.0\nMTU_eth0=1500\nFLAG_eth0=0x" +
                       std::string(r.out.substr(r.out.find("FLAG_eth0=0x") + 12, r.out.find("\nIFINDEX") -
                                                                                      r.out.find("FLAG_eth0=0x") - 12)) +
                       "\nIFINDEX_eth0=" + kt::json_field(json, "ifindex") + "\n");
  EXPECT_NE(std::strtol(r.out.substr(r.out.find("FLAG_eth0=0x") + 12).c_str(), nullptr, 16) & IFF_UP, 0);
  r = cmd({"getifinfo", "nosuch0"});
  EXPECT_EQ(r.out, "MACADRS_nosuch0=error\nIPADDRS_nosuch0=error\nBCAST_nosuch0=error\nNETMASK_nosuch0=error\n"
                   "MTU_nosuch0=error\nFLAG_nosuch0=error\nIFINDEX_nosuch0=error\n");
}

// Each JSON form read back into its text form's lines, in the same namespace.
TEST_F(NetNs, NetJsonFormsCarryWhatTheTextFormsPrint) {
  auto json = [&](const std::vector<std::string>& args) {
    std::vector<std::string> j{"-j"};
    j.insert(j.end(), args.begin(), args.end());
    const kt::RunResult r = cmd(j);
    EXPECT_EQ(r.code, 0) << args[0] << r.err;
    return nlohmann::ordered_json::parse(r.out);
  };
  // net: the labelled text of each record.
  auto net_text = [](const nlohmann::ordered_json& rec) {
    std::string t = "\n";
    for (const auto& [label, v] : rec.items())
      t += label + std::string(9 - label.size(), ' ') + ":" + (v.is_string() ? v.get<std::string>() : v.dump()) + "\n";
    return t;
  };
  const nlohmann::ordered_json all = json({"net"});
  ASSERT_TRUE(all.is_array());
  std::string text;
  for (const auto& rec : all) text += net_text(rec);
  EXPECT_EQ(text, cmd({"net"}).out);
  EXPECT_EQ(net_text(json({"net", "-i", "eth1"})), cmd({"net", "-i", "eth1"}).out);
  EXPECT_EQ(json({"net", "-i", "bond0", "-o", "mask_size", "-o", "net_addr"}),
            nlohmann::ordered_json::parse(R"({"if_name":"bond0","mask_size":30,"net_addr":"172.31.0.0"})"));
  EXPECT_EQ(json({"net", "-c", "-I", "192.168.11.12", "-M", "255.255.255.0", "-o", "net_addr"})["net_addr"],
            "192.168.11.0");

  // getifinfo: NAME_iface=value lines, the flags in hex, null for "error".
  auto ifinfo_text = [](const nlohmann::ordered_json& info) {
    const std::string name = info["interface"];
    std::string t;
    for (const auto& [label, v] : info.items()) {
      if (label == "interface") continue;
      char flags[16];
      std::snprintf(flags, sizeof flags, "0x%x", v.is_number() ? v.get<unsigned>() : 0U);
      t += label + "_" + name + "=" +
           (v.is_null() ? "error" : v.is_string() ? v.get<std::string>() : label == "FLAG" ? flags : v.dump()) + "\n";
    }
    return t;
  };
  for (const char* name : {"eth0", "bond0", "nosuch0"})
    EXPECT_EQ(ifinfo_text(json({"getifinfo", name})), cmd({"getifinfo", name}).out) << name;
  EXPECT_TRUE(json({"getifinfo", "eth0"})["MTU"].is_number());

  // ethinfo: KEY=value lines, under "[ethN]" for every port.
  auto eth_text = [](const nlohmann::ordered_json& port) {
    std::string t;
    for (const auto& [key, v] : port.items())
      if (key != "interface") t += key + "=" + (v.is_string() ? v.get<std::string>() : v.dump()) + "\n";
    return t;
  };
  const nlohmann::ordered_json eth0 = json({"ethinfo", "eth0"});
  EXPECT_EQ(eth0["interface"], "eth0");
  EXPECT_EQ(eth0["link"], 10000);
  EXPECT_EQ(eth_text(eth0), cmd({"ethinfo", "eth0"}).out);
  const nlohmann::ordered_json ports = json({"ethinfo"});
  ASSERT_EQ(ports.size(), 2U);
  text.clear();
  for (const auto& port : ports) text += "[" + port["interface"].get<std::string>() + "]\n" + eth_text(port) + "\n";
  EXPECT_EQ(text, cmd({"ethinfo"}).out);

  // Failures: the text form's status, nothing on standard output, the reason on
  // standard error.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-j", "net", "-i", "eth2"}, {"-j", "net", "-o", "broadcast"},
        {"-j", "net", "-c", "-I", "192.168.1", "-M", "255.255.255.0"}, {"-j", "ethinfo", "../eth0"},
        {"-j", "ethinfo", "eth0", "eth1"}}) {
    const kt::RunResult r = cmd(args);
    EXPECT_EQ(r.code, 255) << args[2];
    EXPECT_EQ(r.out, "") << args[2];
    EXPECT_NE(r.err, "") << args[2];
  }
  const kt::RunResult refused = cmd({"-j", "net", "-h"});
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.code, 0);
}

TEST_F(NetNs, EthernetReport) {
  const std::string mac0 = kt::json_field(ip_json("eth0"), "address");
  // veth tells 10 Gb/s full duplex; a bridge without ports cannot tell.
  kt::RunResult r = cmd({"ethinfo", "eth0"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "MAC=" + mac0 + "\nlink=10000\nduplex=full\njumboframe=enable\nmtu=1500\n");
  ASSERT_EQ(lab->exec(*nas, {"ip", "link", "set", "bond0", "mtu", "1400"}).code, 0);
  r = cmd({"ethinfo", "bond0"});
  EXPECT_EQ(r.out, "MAC=" + kt::json_field(ip_json("bond0"), "address") +
                       "\nlink=0\nduplex=half\njumboframe=enable\nmtu=1400\n");

  r = cmd({"ethinfo"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "[eth0]\nMAC=" + mac0 + "\nlink=10000\nduplex=full\njumboframe=enable\nmtu=1500\n\n[eth1]\nMAC=" +
                       eth1_mac + "\nlink=10000\nduplex=full\njumboframe=enable\nmtu=1500\n\n");
  root.write("/etc/nas_feature", "DEVICE_NETWORK_NUM=3\n");
  r = cmd({"ethinfo"});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.out.find("Specified device is not exist\nFailed to get eth information (eth2)\n"), std::string::npos)
      << r.out;

  r = cmd({"ethinfo", "../eth0"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.out, "Specified device is not exist\n");
  r = cmd({"ethinfo", "eth0", "eth1"});
  EXPECT_EQ(r.out, "Argument is wrong!\n\nUsage is below\n\nethinfo <interface name>\nlike : ethinfo eth0\n");
}

TEST_F(NetNs, DnsReachabilityAgainstAResolverInTheNamespace) {
  if (kt::run({"sh", "-c", "command -v dnsmasq && command -v nslookup"}).code != 0)
    GTEST_SKIP() << "dnsmasq or nslookup not installed";
  const std::string log = root.path("/../dnsmasq.log");
  lab->spawn(*nas, {"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--bind-interfaces",
                    "--listen-address=192.168.60.2", "--conf-file=/dev/null", "--pid-file=", "--user=root",
                    "--address=/nas.example.test/192.168.60.2"},
             {}, log);
  ASSERT_TRUE(kt::wait_until([&] {
    return lab->exec(*nas, {"nslookup", "-timeout=1", "nas.example.test", "192.168.60.2"}).out.find("Name:") !=
           std::string::npos;
  }, 3000)) << kt::read_text(log);

  // Nobody at .99 (a time-out), nothing listening on loopback (refused), then the
  // resolver.
  root.write("/etc/resolv.conf",
             "search example.test\nnameserver 192.168.60.99\nnameserver 127.0.0.1\nnameserver 192.168.60.2\n");
  kt::RunResult r = cmd({"dnsreach", "-t", "1", "-r", "0"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "Checking reachability to 192.168.60.99 ... NG\n"
            "Checking reachability to 127.0.0.1 ... NG\n"
            "Checking reachability to 192.168.60.2 ... OK\n");
  root.write("/etc/resolv.conf", "nameserver 192.168.60.99\n");
  r = cmd({"dnsreach", "-t", "1", "-r", "0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Checking reachability to 192.168.60.99 ... NG\n");
}

TEST_F(NetNs, FileEncryptedWithTheHardwareAddress) {
  // The real tool stands at the appliance's path in the root.
  root.mkdir("/usr/local/ssl/bin");
  ASSERT_EQ(symlink("/usr/bin/openssl", root.path("/usr/local/ssl/bin/openssl").c_str()), 0);
  const std::string file = root.path("/../secret.txt");
  const std::string plain = "admin password store\nline two\n";
  kt::write_text(file, plain);
  std::string mac = kt::json_field(ip_json("eth1"), "address");
  for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const std::string got = inside([&] {
    std::string r = std::to_string(LibKestrunBin_SetEncryptionMacAddressNicFile("eth1", file.c_str()));
    r += std::to_string(LibKestrunBin_SetEncryptionMacAddressNicFile("nosuch0", file.c_str()));
    return r;
  });
  EXPECT_EQ(got, "0-1");
  const std::string sealed = kt::read_text(file);
  EXPECT_EQ(sealed.compare(0, 8, "Salted__"), 0);
  EXPECT_EQ(access((file + ".1").c_str(), F_OK), -1);

  // openssl itself opens it with the address as pass phrase; and so do we.
  kt::RunResult judge =
      kt::run({"openssl", "enc", "-d", "-aes-256-cbc", "-in", file, "-pass", "pass:" + mac});
  EXPECT_EQ(judge.code, 0) << judge.err;
  EXPECT_EQ(judge.out, plain);
  const std::string opened = inside([&] {
    testing::internal::CaptureStdout();
    const int r = LibKestrunBin_RecoveryEncryptionMacAddressNicFile("eth1", file.c_str());
    std::fflush(stdout);
    return std::to_string(r) + "|" + testing::internal::GetCapturedStdout();
  });
  EXPECT_EQ(opened, "0|" + plain);

  // Another unit's address cannot open it, and a failing run leaves the file alone.
  const std::string wrong = inside([&] {
    return std::to_string(LibKestrunBin_RecoveryEncryptionMacAddressNicFile("eth0", file.c_str()));
  });
  EXPECT_EQ(wrong, "1");
  const std::string missing = root.path("/../missing.txt");
  EXPECT_EQ(inside([&] { return std::to_string(LibKestrunBin_SetEncryptionMacAddressNicFile("eth1", missing.c_str())); }),
            "1");
  EXPECT_EQ(access((missing + ".1").c_str(), F_OK), -1);
  EXPECT_EQ(kt::read_text(file), sealed);
}

TEST_F(NetNs, PassPhraseOnlyInTheToolsEnvironment) {
  kt::FakeTool& tool = root.fake("/usr/local/ssl/bin/openssl");
  tool.action("env > \"$rec/call.$n/env\"\n");
  tool.status(2);  // any failure of the tool is a failure
  const std::string file = root.path("/../plain.txt");
  kt::write_text(file, "x");
  std::string mac = kt::json_field(ip_json("eth0"), "address");
  for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(inside([&] { return std::to_string(LibKestrunBin_SetEncryptionMacAddressNicFile("eth0", file.c_str())); }),
            "1");
  EXPECT_EQ(kt::read_text(file), "x");
  std::vector<kt::Call> calls = tool.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"enc", "-aes-256-cbc", "-salt", "-in", file, "-out", file + ".1",
                                                     "-pass", "env:KESTRUN_NIC_PASS"}));
  for (const std::string& a : calls[0].args) EXPECT_EQ(a.find(mac), std::string::npos);
  const std::string env = kt::read_text(root.path("/.fake/_usr_local_ssl_bin_openssl/call.1/env"));
  EXPECT_NE(env.find("KESTRUN_NIC_PASS=" + mac + "\n"), std::string::npos);
}

}  // namespace
