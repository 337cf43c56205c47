/*
 * Turns the broker options into a BrokerLogin and puts that login on a libmosquitto client.
 * MakeBrokerLogin first parses the address with ParseBrokerUrl, then checks the options against it
 * and against each other, and only then reads the password file. ApplyBrokerLogin later sets the
 * user, the password and TLS on a client the caller made. Each failed check returns false through
 * Refuse, with a message saying what to write instead; PasswordFileWarning and RefusalText only
 * build text.
 */
#include "host/mqtt/broker_login.h"

#include <mosquitto.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/engine/refusal.h"
#include "host/mqtt/mosquitto_library.h"

namespace kelomr {

namespace {

constexpr const char *SYSTEM_CERTIFICATES = "/etc/ssl/certs";

bool ParsePort(const std::string &text, int *port) {
    // Only digits, and at most five of them, so strtol cannot overflow and signs, blanks or '80x'
    // are turned away; '99999' passes here and fails the range check below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    long number = std::strtol(text.c_str(), nullptr, 10);
    *port = static_cast<int>(number);
    return number >= 1 && number <= 65535;
}

// The first line of the file, its line end aside.
bool ReadPassword(const std::string &path, std::string *password, std::string *why) {
    std::ifstream file(path);
    if (!file || !std::getline(file, *password)) {
        return Refuse(why, "cannot read the password file " + path + ": " + std::strerror(errno) +
                               "; name a file whose first line is the password");
    }
    // A line that ends in CR LF keeps its CR after getline, so the CR is cut off before the empty
    // check.
    if (!password->empty() && password->back() == '\r') {
        password->pop_back();
    }
    if (password->empty()) {
        return Refuse(why, "the password file " + path + " has an empty first line; write the password there");
    }
    return true;
}

} // namespace

bool ParseBrokerUrl(const std::string &url, BrokerAddress *address, std::string *why) {
    const std::string usage = "; write mqtt://HOST[:PORT] or mqtts://HOST[:PORT], for example mqtt://localhost:1883";
    *address = BrokerAddress{};
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        address->tls = true;
        address->port = 8883;
    } else {
        return Refuse(why, "'" + url + "' is not an MQTT broker address" + usage);
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos || (close + 1 < rest.size() && rest[close + 1] != ':')) {
            return Refuse(why, "'" + url + "': an IPv6 address goes in brackets, [::1]:1883" + usage);
        }
        address->host = rest.substr(1, close - 1);
        port = close + 1 < rest.size() ? rest.substr(close + 2) : "";
        if (close + 1 < rest.size() && port.empty()) {
            return Refuse(why, "'" + url + "': no port after ':'" + usage);
        }
    } else {
        // Without brackets the first colon ends the host, so an unbracketed IPv6 address such as
        // ::1 leaves an empty host, which is refused below.
        size_t colon = rest.find(':');
        address->host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) {
                return Refuse(why, "'" + url + "': no port after ':'" + usage);
            }
        }
    }
    if (address->host.empty() || address->host.find_first_of("/@ ") != std::string::npos) {
        return Refuse(why, "'" + url + "' names no host (no user, path or blanks in it)" + usage);
    }
    if (!port.empty() && !ParsePort(port, &address->port)) {
        return Refuse(why, "'" + url + "': the port is a number from 1 to 65535" + usage);
    }
    return true;
}

bool MakeBrokerLogin(const std::string &url, const std::string &cafile, const std::string &username,
                     const std::string &passwordFile, BrokerLogin *login, std::string *why) {
    // The address is checked first, then the options against it and each other, and the password
    // file is opened last.
    if (!ParseBrokerUrl(url, &login->broker, why)) {
        return false;
    }
    if (!cafile.empty() && !login->broker.tls) {
        return Refuse(why, "--cafile is for an mqtts:// broker; write mqtts://" + login->broker.host +
                               " or leave --cafile out");
    }
    if (!passwordFile.empty() && username.empty()) {
        return Refuse(why, "--password-file needs --username");
    }
    if (!passwordFile.empty() && !ReadPassword(passwordFile, &login->password, why)) {
        return false;
    }
    login->cafile = cafile;
    login->username = username;
    return true;
}

std::string PasswordFileWarning(const std::string &path) {
    struct stat status {};
    // Any group or other permission bit counts: mode 0640 warns and 0600 does not. A file that
    // cannot be stat'ed gives no warning.
    if (!path.empty() && stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "the password file " + path + " may be read by others on this machine; chmod 600 " + path;
    }
    return "";
}

std::string BrokerWhere(const BrokerAddress &broker) {
    return broker.host + ":" + std::to_string(broker.port);
}

bool ApplyBrokerLogin(mosquitto *client, const BrokerLogin &login, std::string *why) {
    if (!login.username.empty()) {
        int code = mosquitto_username_pw_set(client, login.username.c_str(),
                                             login.password.empty() ? nullptr : login.password.c_str());
        if (code != MOSQ_ERR_SUCCESS) {
            return Refuse(why, "cannot set up the MQTT client: " + MosquittoErrorText(code));
        }
    }
    if (!login.broker.tls) {
        return true;
    }
    bool ownFile = !login.cafile.empty();
    // With --cafile only that file is trusted; without it, the system directory is. No client
    // certificate or key is set.
    int code = mosquitto_tls_set(client, ownFile ? login.cafile.c_str() : nullptr,
                                 ownFile ? nullptr : SYSTEM_CERTIFICATES, nullptr, nullptr, nullptr);
    if (code == MOSQ_ERR_SUCCESS) {
        return true;
    }
    return Refuse(why, ownFile ? "cannot use the CA file " + login.cafile + " (" + MosquittoErrorText(code) +
                                     "); name a readable file of PEM certificates with --cafile"
                               : std::string("cannot use the system's certificates in ") + SYSTEM_CERTIFICATES + " (" +
                                     MosquittoErrorText(code) + "); name a CA file with --cafile");
}

std::string RefusalText(const std::string &where, int code) {
    return "broker " + where + " refused the connection: " + WithoutStop(mosquitto_connack_string(code)) +
           "; check --username and --password-file";
}

} // namespace kelomr
