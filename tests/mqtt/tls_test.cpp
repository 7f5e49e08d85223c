// mqtts:// against mosquitto on a TLS listener, with a CA and certificates
// made by openssl for the test: the right CA gets the rounds through; a CA
// file that cannot be read is refused at start (status 2), and a broker
// whose certificate fails verification is named with the cause while
// polling goes on (status 1: nothing reached it).
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "mqtt_support.h"
#include "tests/support/mosquitto_broker.h"

namespace mqtt_test {
namespace {

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> command{OPENSSL_PATH};
  command.insert(command.end(), args.begin(), args.end());
  const e2e::RunResult result = e2e::run_program(command);
  if (result.status != 0) throw std::runtime_error("openssl failed: " + result.err);
}

// A CA ("NAME.crt", "NAME.key") in `dir`.
void make_ca(const e2e::TempDir& dir, const std::string& name) {
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "30",
           "-subj", "/CN=" + name, "-keyout", dir.file(name + ".key"), "-out", dir.file(name + ".crt")});
}

// "server.crt" and "server.key", issued by `ca` for 127.0.0.1 only.
void make_server_certificate(const e2e::TempDir& dir, const std::string& ca) {
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
           "-keyout", dir.file("server.key"), "-out", dir.file("server.csr")});
  std::ofstream(dir.file("server.ext")) << "subjectAltName=IP:127.0.0.1\n";
  openssl({"x509", "-req", "-in", dir.file("server.csr"), "-CA", dir.file(ca + ".crt"), "-CAkey", dir.file(ca + ".key"),
           "-CAcreateserial", "-days", "30", "-extfile", dir.file("server.ext"), "-out", dir.file("server.crt")});
}

TEST(MqttTls, TheRightCaGetsThroughAndEveryOtherCaseNamesItsCause) {
  e2e::TempDir dir;
  make_ca(dir, "site-ca");
  make_ca(dir, "other-ca");
  make_server_certificate(dir, "site-ca");
  std::ofstream(dir.file("notes.txt")) << "not a certificate\n";
  MosquittoBroker broker(dir.file(""), BrokerConfig{"", "", false},
                         TlsListener{dir.file("server.crt"), dir.file("server.key")});
  broker.start();
  // The same listener by a name its certificate is not for.
  std::string by_name = broker.tls_url();
  by_name.replace(by_name.find("127.0.0.1"), 9, "localhost");

  struct Case {
    const char* what;
    std::string url;
    std::string ca_file;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"the broker's CA", broker.tls_url(), dir.file("site-ca.crt"), 0, "acknowledged 3, unsent 0"},
      {"a CA file that is not there", broker.tls_url(), dir.file("missing.crt"), 2,
       "MQTT: CA file " + dir.file("missing.crt") + " cannot be read: No such file or directory"},
      {"a directory for a CA file", broker.tls_url(), dir.file(""), 2, "cannot be read: Is a directory"},
      {"another CA", broker.tls_url(), dir.file("other-ca.crt"), 1,
       "(TLS: the broker's certificate failed verification against the CA (certificate verify failed))"},
      {"another host name", by_name, dir.file("site-ca.crt"), 1,
       "(TLS: the broker's certificate is not issued for this host name"},
      {"a CA file without a certificate", broker.tls_url(), dir.file("notes.txt"), 1,
       "(TLS: the CA file holds no certificate OpenSSL can load)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const e2e::RunResult result = e2e::run_program(runner_command(
        dir.file("plugin.log"),
        {"--mqtt", c.url, "--mqtt-ca", c.ca_file, "--interval", "0.05", "--rounds", "3", "--mqtt-reconnect-max", "1"}));
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Invalid function arguments"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace mqtt_test
