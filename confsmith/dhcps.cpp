// The DHCP server's configuration (/etc/dhcpd.conf): one subnet with its range,
// lease times and announced options, then the fixed address assignments.
//
// Every value is checked for what it stands for before it is written: the
// server's parser would read a stray ';' or '}' in a value as the end of a
// statement and go on with whatever follows as configuration of its own.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "kestrun/base/log.h"
#include "kestrun_bin.h"
#include "system_services.h"
#include "utils.h"

namespace confsmith {

const DhcpsOption dhcps_option_map[5] = {
    {"subnet_notify", 1}, {"broadcast_notify", 2}, {"gateway_notify", 4}, {"dns_notify", 8}, {"dn_notify", 16}};

namespace {

constexpr char kDhcpdConf[] = "/etc/dhcpd.conf";
constexpr size_t kLineMax = 1023;

// A settings value, whether its key was there, and its four octets.
struct Dotted {
  bool present = false;
  std::string text;  // as given; a valid one has at most 15 characters
  uint8_t octet[4] = {};
};

struct DhcpsFixed {
  std::string name;      // 127
  std::string hwaddr;    // 17
  std::string address;   // 15
};

struct DhcpsSettings {
  Dotted subnet, netmask, range_min, dns_server, lan_address;
  bool range_max_present = false;
  std::string range_max;
  bool domain_present = false;
  std::string dns_domain_name;  // 255
  uint32_t lease_time = 0, max_lease_time = 0;
  uint32_t options = 0;
  std::string lan_if;  // 15
  std::vector<DhcpsFixed> fixed;
};

void set_dotted(std::string_view value, Dotted* d) {
  // Kept whole: a longer value is refused by the check, never cut into one
  // that passes.
  d->present = true;
  d->text.assign(value);
  std::memset(d->octet, 0, sizeof d->octet);
  size_t pos = 0;
  for (int i = 0; i < 4 && pos <= value.size(); ++i) {
    const size_t dot = value.find('.', pos);
    const std::string part(value.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
    d->octet[i] = static_cast<uint8_t>(std::strtol(part.c_str(), nullptr, 10) & 0xff);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
}

uint32_t decimal32(std::string_view value) {
  return static_cast<uint32_t>(std::strtoul(std::string(value).c_str(), nullptr, 10));
}

template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    fn(text.substr(pos, next - pos));
    pos = next;
  }
}

void load_settings(std::string_view text, DhcpsSettings* conf) {
  for_each_line(text, [&](std::string_view raw) {
    // Lines as a buffer of 1024 bytes takes them.
    std::string_view line = raw.substr(0, kLineMax);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = line.substr(0, eq);
    const std::string_view with_newline = line.substr(eq + 1);
    const std::string_view value = with_newline.substr(0, with_newline.find('\n'));
    if (key == "lan_subnet") {
      set_dotted(value, &conf->subnet);
    } else if (key == "lan_netmask") {
      set_dotted(value, &conf->netmask);
    } else if (key == "range_min") {
      set_dotted(value, &conf->range_min);
    } else if (key == "dns_server") {
      set_dotted(value, &conf->dns_server);
    } else if (key == "range_max") {
      conf->range_max_present = true;
      conf->range_max.assign(value);
    } else if (key == "lan_if") {
      conf->lan_if.assign(value.substr(0, 15));
      struct in_addr addr {};
      if (Netdev_GetIpAddr(conf->lan_if.c_str(), &addr) == 0) {
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &addr, dotted, sizeof dotted);
        set_dotted(dotted, &conf->lan_address);
      } else {
        conf->lan_address = Dotted{};
      }
    } else if (key == "lease_time") {
      conf->lease_time = decimal32(value);
    } else if (key == "max_lease_time") {
      conf->max_lease_time = decimal32(value);
    } else if (key == "dns_domain_name") {
      std::printf("data = %.*s\n", static_cast<int>(with_newline.size()), with_newline.data());
      conf->domain_present = true;
      conf->dns_domain_name.assign(value);
      std::printf("conf->dns_domain_name=%s\n", conf->dns_domain_name.c_str());
    } else {
      for (const DhcpsOption& o : dhcps_option_map)
        if (key == o.key && value.find("on") != std::string_view::npos) conf->options |= o.bit;
    }
  });
}

size_t count_separators(std::string_view line) {
  size_t n = 0;
  for (size_t at = line.find("<>"); at != std::string_view::npos; at = line.find("<>", at + 2)) ++n;
  return n;
}

void load_fixed(std::string_view text, DhcpsSettings* conf) {
  for_each_line(text, [&](std::string_view raw) {
    if (raw.size() > kLineMax) return;  // a line longer than the reader's buffer holds no host
    const std::string_view line = raw.substr(0, raw.find('\n'));
    if (count_separators(line) != 6) return;
    FieldReader f(line);
    DhcpsFixed host;
    host.name = f.get_words_with_allocate();
    host.hwaddr = f.get_words_with_allocate();
    host.address = f.get_words_with_allocate();
    conf->fixed.push_back(std::move(host));
  });
}

// Whether a present value is what its key stands for; a missing one is
// written as it is (empty).
bool value_ok(bool present, const std::string& text, const char* key, const char* left_out) {
  if (!present || is_dotted_quad(text)) return true;
  kestrun::log_msg(LOG_WARNING, "%s: %s [%s] is not an address; %s left out", kDhcpdConf, key,
                   printable(text).c_str(), left_out);
  return false;
}

bool domain_ok(const DhcpsSettings& c) {
  if (!c.domain_present || (is_dhcp_name(c.dns_domain_name) && c.dns_domain_name.size() <= 255)) return true;
  kestrun::log_msg(LOG_WARNING, "%s: dns_domain_name [%s] is not a domain name; option left out", kDhcpdConf,
                   printable(c.dns_domain_name).c_str());
  return false;
}

bool host_ok(const DhcpsFixed& h, const std::set<std::string>& written) {
  const char* what = nullptr;
  const std::string* value = &h.name;
  if (!is_dhcp_name(h.name) || h.name.size() > 127) {
    what = "host name";
  } else if (written.count(h.name) != 0) {
    what = "host name, already written,";
  } else if (!is_hw_address(h.hwaddr)) {
    what = "hardware address";
    value = &h.hwaddr;
  } else if (!is_dotted_quad(h.address)) {
    what = "fixed address";
    value = &h.address;
  }
  if (what == nullptr) return true;
  kestrun::log_msg(LOG_WARNING, "%s: host [%s] of %s left out: its %s [%s] cannot be written", kDhcpdConf,
                   printable(h.name).c_str(), kDhcpsFixedFile, what, printable(*value).c_str());
  return false;
}

std::string dhcpd_conf(const DhcpsSettings& c) {
  std::string out;
  const bool subnet_ok = value_ok(c.subnet.present, c.subnet.text, "lan_subnet", "subnet block");
  const bool netmask_ok = value_ok(c.netmask.present, c.netmask.text, "lan_netmask", "subnet block");
  if (subnet_ok && netmask_ok) {
    appendf(&out, "subnet %s netmask %s{\n", c.subnet.text.c_str(), c.netmask.text.c_str());
    const bool min_ok = value_ok(c.range_min.present, c.range_min.text, "range_min", "range");
    const bool max_ok = value_ok(c.range_max_present, c.range_max, "range_max", "range");
    if (min_ok && max_ok)
      appendf(&out, "\trange %s %s;\n", c.range_min.text.c_str(), c.range_max.c_str());
    appendf(&out, "\tdefault-lease-time %u;\n\tmax-lease-time %u;\n", c.lease_time, c.max_lease_time);
    if (c.options & 1) appendf(&out, "\toption subnet-mask %s;\n", c.netmask.text.c_str());
    if (c.options & 2) {
      uint8_t b[4];
      for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(c.subnet.octet[i] | ~c.netmask.octet[i]);
      appendf(&out, "\toption broadcast-address %u.%u.%u.%u;\n", b[0], b[1], b[2], b[3]);
    }
    if (c.options & 4) {
      const uint8_t* a = c.lan_address.octet;
      appendf(&out, "\toption routers %u.%u.%u.%u;\n", a[0], a[1], a[2], a[3]);
    }
    if (c.options & 8) {
      const uint8_t* a = c.dns_server.octet;
      appendf(&out, "\toption domain-name-servers %u.%u.%u.%u;\n", a[0], a[1], a[2], a[3]);
    }
    if ((c.options & 16) && domain_ok(c)) appendf(&out, "\toption domain-name \"%s\";\n", c.dns_domain_name.c_str());
    out += "}\n";
  }
  std::set<std::string> written;
  for (const DhcpsFixed& h : c.fixed) {
    if (!host_ok(h, written)) continue;
    written.insert(h.name);
    appendf(&out, "\nhost %s {\n\thardware ethernet %s;\n\tfixed-address %s;\n}\n", h.name.c_str(), h.hwaddr.c_str(),
            h.address.c_str());
  }
  return out;
}

}  // namespace

std::string make_dhcpd_conf(const std::string_view* settings, const std::string_view* fixed) {
  DhcpsSettings conf;
  if (settings == nullptr) {
    std::printf("File %s is not found\n", kDhcpsFile);
  } else {
    load_settings(*settings, &conf);
    if (fixed == nullptr)
      std::printf("File %s is not found\n", kDhcpsFixedFile);
    else
      load_fixed(*fixed, &conf);
  }
  return dhcpd_conf(conf);
}

int generate_dhcps(Model& model) {
  SettingsStore& s = model.settings();
  const KeyFile& settings = s.file(kDhcpsFile);
  const std::string_view settings_text = settings.text;
  std::string_view fixed_text;
  const bool fixed_present = settings.present && s.file(kDhcpsFixedFile).present;
  if (fixed_present) fixed_text = s.file(kDhcpsFixedFile).text;
  return install_file(kDhcpdConf, make_dhcpd_conf(settings.present ? &settings_text : nullptr,
                                                  fixed_present ? &fixed_text : nullptr));
}

}  // namespace confsmith
