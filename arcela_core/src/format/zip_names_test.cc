#include "format/zip_names.h"

#include <gtest/gtest.h>

namespace arcela_core::format {
namespace {

TEST(ArchiveNames, WindowsHazards) {
  struct Case {
    std::string name, why;
  };
  // The text quotes just the offending component, even a folder: "Aux/a" is reported for Aux.
  // Reserved names match in either case and with an extension, so con.txt is caught while CONSOLE
  // passes. The tab comes back escaped, as a backslash and a t.
  const std::vector<Case> cases = {
      {"p/CON", "\"CON\" is op Windows een gereserveerde naam"},
      {"p/con.txt", "\"con.txt\" is op Windows een gereserveerde naam"},
      {"Aux/a", "\"Aux\" is op Windows een gereserveerde naam"},
      {"p/COM1.log", "\"COM1.log\" is op Windows een gereserveerde naam"},
      {"p/lpt9", "\"lpt9\" is op Windows een gereserveerde naam"},
      {"p/dot.", "\"dot.\" eindigt op een punt of spatie"},
      {"p/space /a", "\"space \" eindigt op een punt of spatie"},
      {"p/a:b", "\"a:b\" bevat een teken dat Windows niet in een naam toelaat"},
      {"p/why?", "\"why?\" bevat een teken dat Windows niet in een naam toelaat"},
      {"p/tab\there", "\"tab\\there\" bevat een teken dat Windows niet in een naam toelaat"},
      {"p/CONSOLE", ""},
      {"p/COM0", ""},
      {"p/.hidden", ""},
      {"p/caf\xc3\xa9", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ArchiveNames::windows_hazard(c.name), c.why) << c.name;
}

// A name's components, alone: what make can write and no more.
TEST(ArchiveNames, ComponentRules) {
  const std::string longest(255, 'x'), longer(256, 'x');
  // 128 two-byte letters: 256 bytes though only 128 characters.
  std::string wide;
  for (int i = 0; i < 128; ++i) wide += "\xc3\xa9";
  struct Case {
    std::string name, refusal;
  };
  const std::vector<Case> cases = {
      {"p/a", ""},
      {"p/.hidden/..x", ""},
      {"p/" + longest + "/a", ""},
      {"p/./a", "has a \".\" component"},
      {"p/a/.", "has a \".\" component"},
      {"./a", ""},  // make's names for the source folder "."
      {"./p/./a", "has a \".\" component"},
      {"././a", "has a \".\" component"},
      {".", "has a \".\" component"},
      {"./", "has an empty component"},
      {"p/../a", "has a \"..\" component"},
      {"p/a/..", "has a \"..\" component"},
      {"p//a", "has an empty component"},
      {"p/a/", "has an empty component"},
      {"/p", "has an empty component"},
      {"", "has an empty component"},
      {"p/" + longer, "has a component of 256 bytes, more than 255"},
      {longer + "/a", "has a component of 256 bytes, more than 255"},
      {"p/" + wide, "has a component of 256 bytes, more than 255"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArchiveNames::component_refusal(c.name), c.refusal) << c.name;
    EXPECT_EQ(ArchiveNames().add(c.name).refusal, c.refusal) << c.name;
  }
}

TEST(ArchiveNames, ComposedAndFoldedForms) {
  struct Case {
    std::string name, composed, folded;
  };
  const std::vector<Case> cases = {
      {"p/Read Me", "p/Read Me", "p/read me"},
      {"p/e\xcc\x81.txt", "p/\xc3\xa9.txt", "p/\xc3\xa9.txt"},             // e + U+0301 is U+00E9
      {"P/\xc3\x84/x", "P/\xc3\x84/x", "p/\xc3\xa4/x"},                    // full folding beyond ASCII
      {"p/Stra\xc3\x9f" "e", "p/Stra\xc3\x9f" "e", "p/strasse"},            // one letter folds to two
      {"p/\xe2\x84\xaa", "p/K", "p/k"},                                       // KELVIN SIGN is K in NFC
      {"p/\xef\xac\x80", "p/\xef\xac\x80", "p/ff"},                          // a ligature folds, keeps in NFC
      {"p/\xc7\x85", "p/\xc7\x85", "p/\xc7\x86"},                            // U+01C5 Dz with caron, below the marks
      {"p/\xca\xbc" "n", "p/\xca\xbc" "n", "p/\xca\xbc" "n"},               // U+02BC, just below them
      {"p/\xe1\xb8\x8a", "p/\xe1\xb8\x8a", "p/\xe1\xb8\x8b"},             // U+1E0A D with dot, composed
      {"p/D\xcc\x87", "p/\xe1\xb8\x8a", "p/\xe1\xb8\x8b"},                 // and as D + U+0307
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArchiveNames::composed(c.name), c.composed) << c.name;
    EXPECT_EQ(ArchiveNames::folded(c.name), c.folded) << c.name;
  }
}

// Each name against those before it, in order.
TEST(ArchiveNames, RepeatsClashesAndTwins) {
  ArchiveNames names;
  struct Step {
    std::string name, refusal, warning;
  };
  const std::string nfc = "is na Unicode-normalisatie (NFC) gelijk aan een andere naam";
  const std::string letter_case = "verschilt alleen in hoofdletters van een andere naam";
  const std::vector<Step> steps = {
      {"p/a", "", ""},
      {"p/a", "another entry has the same name", ""},
      {"./p/a", "another entry has the same name", ""},
      {"./p", "is a file and also the folder of another entry", ""},
      {"p/a/b", "its folder \"p/a\" is a file of another entry", ""},
      {"p/s/t/u", "", ""},
      {"p/s/t", "is a file and also the folder of another entry", ""},
      {"p/s", "is a file and also the folder of another entry", ""},
      {"p/A", "", letter_case},
      {"P/S/x", "", ""},  // folders of another case merge without loss
      {"P/a/x", "", letter_case},  // its folder P/a is the file p/a
      // \u00e9 composed, then e + U+0301: one name in NFC, in either order.
      {"p/\xc3\xa9.txt", "", ""},
      {"p/e\xcc\x81.txt", "", nfc},
      {"p/o\xcc\x88.txt", "", ""},
      {"p/\xc3\xb6.txt", "", nfc},
      {"p/\xc3\x89.txt", "", letter_case},  // E-acute, of both
      {"p/i\xcc\x81.txt", "", ""},
      {"p/I\xcc\x81.txt", "", letter_case},
      {"p/\xc3\xad.txt", "", nfc},  // a twin of both, said as the nearer
      {"p/\xc3\xa4.txt", "", ""},
      {"p/\xc3\x84.txt", "", letter_case},  // Unicode letters fold too
      {"p/strasse", "", ""},
      {"p/STRA\xc3\x9f" "E", "", letter_case},
      {"p/K", "", ""},
      {"p/\xe2\x84\xaa", "", nfc},  // KELVIN SIGN, after the ASCII K
      {"q/\xe2\x84\xaa", "", ""},
      {"q/K", "", nfc},  // and before it
      {"p/\xc3\xa7" "a/x", "", ""},
      {"p/c\xcc\xa7" "a/y", "", ""},  // folders that are one in NFC merge without loss
      {"p/d\xc3\xa9j\xc3\xa0/x", "", ""},
      {"p/de\xcc\x81ja\xcc\x80", "", nfc},  // a file where the composed form is a folder
      {"p/CON.txt", "", "\"CON.txt\" is op Windows een gereserveerde naam"},
      {"p/con.TXT", "", "\"con.TXT\" is op Windows een gereserveerde naam"},  // the hazard is said first
      {".", "has a \".\" component", ""},
  };
  for (const auto& step : steps) {
    auto verdict = names.add(step.name);
    EXPECT_EQ(verdict.refusal, step.refusal) << step.name;
    EXPECT_EQ(verdict.warning, step.warning) << step.name;
  }
}

}  // namespace
}  // namespace arcela_core::format
