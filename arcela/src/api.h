// The platform's web API: the depot data of a dossier and the submission of
// a signed announcement.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace arcela::api {

using arcela_core::Result;

/// How long one call may take in all, from connecting to the last byte of
/// the reply: the 30 seconds a user is told about. Tests pass a shorter one.
inline constexpr std::chrono::milliseconds kTimeLimit{30'000};

/// The depot data of a dossier.
struct MakeResponse {
  std::string DEPOT;
  std::string KEY;          ///< the notary's RSA public key, PEM
  std::string CERTIFICAAT;  ///< name of the notary certificate
};

/// GET `url`: the depot data, or the platform's ERROR text as the error.
Result<MakeResponse> get_notaris_key(std::string url, std::chrono::milliseconds time_limit = kTimeLimit);

/// The depot data in a reply body, read as get_notaris_key reads it: the
/// platform's ERROR text as the error, or "error decoding response body"
/// caused by the JSON reader's message.
Result<MakeResponse> parse_depot_data(const std::string& body);

/// POST the signed announcement to `url`; returns the reply body.
Result<std::string> send_announcement(std::string url, std::string bericht, std::string signature,
                                      std::chrono::milliseconds time_limit = kTimeLimit);

}  // namespace arcela::api
