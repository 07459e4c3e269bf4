// Certificates for the tests of TLS, made at run time in a folder of the
// test's own by tls_certs.sh beside this file (KORVEL_TLS_CERTS; shell
// tests run it themselves): a root that callers trust, an authority it signed, and the
// service's certificate signed by that authority for localhost and
// 127.0.0.1, so that a caller that trusts the root alone verifies it only
// when the service sends the chain; beside them a stranger, self-signed for
// the same names and trusted by no one.
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

struct TlsCerts {
  std::string root;                        // what a caller trusts (PEM)
  std::string chain;                       // the service's certificate, then the authority's
  std::string cert, key;                   // the service's certificate alone, and its key
  std::string strangerCert, strangerKey;   // self-signed for the same names
  std::string fingerprint;                 // SHA-256 of cert: "4F:1A:..." (32 pairs)
};

// Makes the certificates in folder, which exists. False when openssl fails,
// with what it said in *why.
inline bool MakeTlsCerts(const std::string &folder, TlsCerts *certs, std::string *why) {
  const std::string dir = folder + "/", script = KORVEL_TLS_CERTS;
  const std::string command = "sh '" + script + "' '" + dir + "' >'" + dir + "tls_certs.log' 2>&1";
  std::ifstream fingerprint;
  if (std::system(command.c_str()) == 0) fingerprint.open(dir + "fingerprint");
  if (!(fingerprint >> certs->fingerprint)) {
    std::ifstream said(dir + "tls_certs.log");
    std::stringstream text;
    text << said.rdbuf();
    *why = script + ": " + text.str();
    return false;
  }
  certs->root = dir + "root.pem";
  certs->chain = dir + "chain.pem";
  certs->cert = dir + "server.pem";
  certs->key = dir + "server.key";
  certs->strangerCert = dir + "stranger.pem";
  certs->strangerKey = dir + "stranger.key";
  return true;
}
