// Both hosts' tables of errors give the same answers for the same kind of
// failure, so that setup names the same number for it on every host.
#include <gtest/gtest.h>

#include <vector>

#include "host/host.h"
#include "host_errors.h"

namespace {

using setup::host::Ended;
using setup::host::Found;
namespace code = setup::host::code;

TEST(HostErrors, LookupsAnswerAlikeOnEveryHost) {
  struct Case {
    const char* what;
    Found found;
    unsigned long code;
  };
  // In the order of testkit::lookup_errors().
  const std::vector<Case> cases = {{"missing", Found::not_there, code::file_not_found},
                                   {"a folder on the way missing", Found::not_there, code::path_not_found},
                                   {"a bad name", Found::not_there, code::invalid_name},
                                   {"too long", Found::not_there, code::name_too_long},
                                   {"a loop of links", Found::not_there, code::invalid_path},
                                   {"denied", Found::fatal, code::access_denied},
                                   {"out of memory", Found::fatal, code::not_enough_memory},
                                   {"anything else", Found::fatal, code::general_failure}};
  const testkit::ErrorLists errors = testkit::lookup_errors();
  ASSERT_EQ(errors.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const unsigned long error : errors[i]) {
      const setup::host::Lookup answer = setup::host::lookup_answer(error);
      EXPECT_EQ(answer.found, cases[i].found) << cases[i].what << ", error " << error;
      EXPECT_EQ(answer.code, cases[i].code) << cases[i].what << ", error " << error;
    }
  }
}

TEST(HostErrors, FailedStartsAnswerAlikeOnEveryHost) {
  struct Case {
    const char* what;
    unsigned long code;
  };
  // In the order of testkit::start_errors().
  const std::vector<Case> cases = {{"no such file or path", code::file_not_found},
                                   {"no program", code::bad_program_format},
                                   {"out of memory", code::not_enough_memory},
                                   {"anything else", code::access_denied}};
  const testkit::ErrorLists errors = testkit::start_errors();
  ASSERT_EQ(errors.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const unsigned long error : errors[i]) {
      const Ended answer = setup::host::start_answer(error);
      EXPECT_EQ(answer.how, Ended::How::never_started) << cases[i].what << ", error " << error;
      EXPECT_EQ(answer.code, cases[i].code) << cases[i].what << ", error " << error;
    }
  }
}

}  // namespace
