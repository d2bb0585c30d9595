// The subcommand union. Its alternatives, in this order, are the table of
// subcommands: the parser registers them and help lists them in this order,
// and each brings its own row (cmd/row.h). Adding a command means one new
// file and one alternative here.
#pragma once

#include <string>
#include <variant>

#include "cmd/arguments.h"
#include "cmd/cert.h"
#include "cmd/decrypt.h"
#include "cmd/diff.h"
#include "cmd/fingerprint.h"
#include "cmd/from_announcement.h"
#include "cmd/gui.h"
#include "cmd/key.h"
#include "cmd/make.h"
#include "cmd/send.h"
#include "cmd/verify.h"

namespace arcela::cmd {

/// One subcommand with its options.
struct Command {
  using Variant = std::variant<make::MakeArgs, send::SendArgs, key::KeyArgs, decrypt::DecryptArgs,
                               from_announcement::FromAnnouncementArgs, cert::CertArgs,
                               fingerprint::FingerprintArgs, diff::DiffArgs, verify::VerifyArgs,
                               gui::GuiArgs>;
  Variant value;

  /// Runs the handler of this subcommand and returns its reply.
  Result<Reply> run(const Arguments& args) const;
  /// The subcommand's name, as typed ("make").
  const char* name() const;
};

}  // namespace arcela::cmd
