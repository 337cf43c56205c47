// How a client reaches an MQTT broker, as the user writes it: the address
// mqtt://HOST[:PORT] or mqtts://HOST[:PORT], the CA file for TLS, a user
// name with a password from a file, and the client id; and that login set
// on a libmosquitto client. kelomr's MQTT front ends share it, so their
// options mean the same and their messages say the same.
#pragma once

#include <string>

struct mosquitto;

namespace kelomr {

struct BrokerAddress {
    std::string host;
    int port = 1883;
    bool tls = false;
};

// False with the reason when `url` is not mqtt:// or mqtts:// with a host
// and an optional port from 1 to 65535; [::1] for IPv6.
bool ParseBrokerUrl(const std::string &url, BrokerAddress *address, std::string *why);

struct BrokerLogin {
    BrokerAddress broker;
    std::string cafile; // mqtts: the CA certificates; empty: the system's
    std::string username;
    std::string password;
    std::string clientId;
};

// The broker options as given on the command line, checked and read: the
// address, --cafile only for mqtts://, --password-file only with --username
// and its first line as the password. False with the reason; the client id
// is left to the caller.
bool MakeBrokerLogin(const std::string &url, const std::string &cafile, const std::string &username,
                     const std::string &passwordFile, BrokerLogin *login, std::string *why);

// A warning when others on this machine may read the password file; empty
// when they may not, or there is no file.
std::string PasswordFileWarning(const std::string &path);

// "host:port", for messages.
std::string BrokerWhere(const BrokerAddress &broker);

// Sets the user name, the password and TLS on a client made with
// mosquitto_new; false with what to correct.
bool ApplyBrokerLogin(mosquitto *client, const BrokerLogin &login, std::string *why);

// Why the broker refused a connection (the CONNACK's return code), and what
// to correct.
std::string RefusalText(const std::string &where, int code);

} // namespace kelomr
