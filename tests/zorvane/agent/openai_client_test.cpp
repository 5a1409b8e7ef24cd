#include "zorvane/agent/openai_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "support/chat_stub.hpp"
#include "zorvane/agent/assistant_agent.hpp"
#include "zorvane/utils/log_capture.hpp"

namespace zorvane::agent {
namespace {

using namespace std::chrono_literals;
using zv_test::ChatStub;
using zv_test::StubResponse;

constexpr const char* kKey = "sk-test-SECRET-0123456789";

OpenAIClientConfig config_for(const ChatStub& stub) {
  OpenAIClientConfig c;
  c.base_url = stub.base_url();
  c.api_key = kKey;
  c.model = "stub-model";
  c.timeout = 5s;
  c.max_retries = 3;
  c.retry_base = 5ms;
  return c;
}

// Runs `call`, expects a runtime_error and returns its text.
template <class F>
std::string error_text(F&& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no runtime_error thrown";
  return {};
}

TEST(OpenAICompatibleClient, SendsChatRequestAndReadsContent) {
  ChatStub stub;
  stub.set_default_reply("市场偏空");
  OpenAICompatibleClient client(config_for(stub));
  ChatReply reply = client.complete("系统提示", "用户任务 \"quoted\"\n第二行");
  EXPECT_EQ(reply.content, "市场偏空");
  EXPECT_FALSE(reply.reasoning);

  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(reqs[0].system_message(), "系统提示");
  EXPECT_EQ(reqs[0].user_message(), "用户任务 \"quoted\"\n第二行");
  EXPECT_EQ(reqs[0].text_field("model"), "stub-model");
  auto doc = utils::parse_json(reqs[0].body);
  ASSERT_TRUE(doc.HasMember("stream"));
  EXPECT_TRUE(doc["stream"].IsFalse());
}

TEST(OpenAICompatibleClient, TrailingSlashAndNoKeyMeanNoAuthHeader) {
  ChatStub stub;
  auto c = config_for(stub);
  c.base_url += "/";
  c.api_key.clear();
  OpenAICompatibleClient client(c);
  client.complete("s", "u");
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("Authorization"), "");
}

TEST(OpenAICompatibleClient, ReplyShapes) {
  ChatStub stub;
  OpenAICompatibleClient client(config_for(stub));

  // Reasoning text arrives separately and stays out of the agent's reply.
  stub.push(ChatStub::reply("简报正文", "先想一想……"));
  ChatReply r = client.complete("s", "u");
  EXPECT_EQ(r.content, "简报正文");
  EXPECT_EQ(r.reasoning, "先想一想……");

  auto shared = std::make_shared<OpenAICompatibleClient>(config_for(stub));
  stub.push(ChatStub::reply("简报正文", "先想一想……"));
  AssistantAgent agent("SumoraAgent", shared, "sys");
  TaskResult result = agent.run("任务");
  ASSERT_EQ(result.messages.size(), 2u);
  EXPECT_EQ(result.messages[1].content, "简报正文");

  // A null content is an absent reply, not an error.
  stub.push(ChatStub::reply(std::nullopt));
  EXPECT_FALSE(client.complete("s", "u").content);

  // Content given as typed parts is joined.
  stub.push(ChatStub::raw(
      200,
      R"({"choices":[{"message":{"content":[{"type":"text","text":"甲"},{"type":"text","text":"乙"}]}}]})",
      "application/json"));
  EXPECT_EQ(client.complete("s", "u").content, "甲乙");
}

TEST(OpenAICompatibleClient, RetriesRateLimitThenSucceeds) {
  ChatStub stub;
  stub.push(ChatStub::error(429, "rate limited", "rate_limit_error", "", "0"));
  stub.push(ChatStub::error(503, "overloaded"));
  stub.push(ChatStub::reply("ok"));
  OpenAICompatibleClient client(config_for(stub));
  EXPECT_EQ(client.complete("s", "u").content, "ok");
  EXPECT_EQ(stub.request_count(), 3u);
}

TEST(OpenAICompatibleClient, HonoursRetryAfter) {
  ChatStub stub;
  stub.push(ChatStub::error(429, "rate limited", "", "", "1"));
  stub.push(ChatStub::reply("ok"));
  OpenAICompatibleClient client(config_for(stub));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.complete("s", "u").content, "ok");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 950ms);
}

TEST(OpenAICompatibleClient, ServerErrorsUntilRetriesRunOut) {
  ChatStub stub;
  stub.set_default_response(ChatStub::error(500, "boom"));
  auto c = config_for(stub);
  c.max_retries = 2;
  OpenAICompatibleClient client(c);
  std::string err = error_text([&] { client.complete("s", "u"); });
  EXPECT_EQ(stub.request_count(), 3u);
  EXPECT_NE(err.find("status=500"), std::string::npos) << err;
  EXPECT_NE(err.find(client.endpoint()), std::string::npos) << err;
  EXPECT_NE(err.find("attempts=3"), std::string::npos) << err;
  EXPECT_NE(err.find("boom"), std::string::npos) << err;
}

TEST(OpenAICompatibleClient, PermanentErrorsAreNotRetried) {
  for (auto [status, code] : {std::pair{401, ""}, std::pair{400, ""}, std::pair{402, ""},
                              std::pair{422, ""}, std::pair{429, "insufficient_quota"}}) {
    ChatStub stub;
    stub.push(ChatStub::error(status, "nope", "", code));
    stub.push(ChatStub::reply("should not be reached"));
    OpenAICompatibleClient client(config_for(stub));
    std::string err = error_text([&] { client.complete("s", "u"); });
    EXPECT_EQ(stub.request_count(), 1u) << status << " " << code;
    EXPECT_NE(err.find("status=" + std::to_string(status)), std::string::npos) << err;
  }
}

TEST(OpenAICompatibleClient, KeyNeverAppearsInErrors) {
  ChatStub stub;
  // A server that echoes the key back in its error text.
  stub.push(ChatStub::error(401, std::string("Incorrect API key provided: ") + kKey));
  auto c = config_for(stub);
  // Credentials in the URL are not shown either.
  c.base_url = "http://user:pa55word@127.0.0.1:" + std::to_string(stub.port()) + "/v1";
  OpenAICompatibleClient client(c);
  std::string err = error_text([&] { client.complete("s", "u"); });
  EXPECT_EQ(err.find(kKey), std::string::npos) << err;
  EXPECT_EQ(err.find("pa55word"), std::string::npos) << err;
  EXPECT_NE(err.find("status=401"), std::string::npos) << err;
  EXPECT_NE(err.find("127.0.0.1:" + std::to_string(stub.port()) + "/v1/chat/completions"),
            std::string::npos)
      << err;
}

// No fragment of the key, however a server places it: every substring of six characters.
void expect_no_key_fragment(const std::string& text, const std::string& where) {
  const std::string key = kKey;
  for (std::size_t i = 0; i + 6 <= key.size(); ++i) {
    ASSERT_EQ(text.find(key.substr(i, 6)), std::string::npos) << where << ": " << text;
  }
}

TEST(OpenAICompatibleClient, KeyEchoedAcrossTheCutLeavesNoFragment) {
  ChatStub stub;
  auto c = config_for(stub);
  c.max_retries = 1;
  c.retry_base = 1ms;
  OpenAICompatibleClient client(c);
  utils::LogCapture logs;
  // The raw body is cut at 200 characters, an error message at 300: put the key at every
  // offset around both cuts, in a raw body, in a JSON error message and in a retried one.
  for (std::size_t offset = 180; offset <= 310; ++offset) {
    const std::string body = std::string(offset, 'x') + kKey + " tail";
    stub.push(ChatStub::raw(400, body));
    expect_no_key_fragment(error_text([&] { client.complete("s", "u"); }), "raw 400");
    stub.push(ChatStub::raw(200, body, "text/html"));
    expect_no_key_fragment(error_text([&] { client.complete("s", "u"); }), "raw 200");
    stub.push(ChatStub::error(503, body));
    stub.push(ChatStub::error(401, body));
    expect_no_key_fragment(error_text([&] { client.complete("s", "u"); }), "json 401");
  }
  for (const auto& line : logs.lines()) expect_no_key_fragment(line, "log line");
  EXPECT_FALSE(logs.matching("(1/1) | status=503").empty());
}

TEST(OpenAICompatibleClient, ControlCharactersInErrorBodiesAreShownEscaped) {
  ChatStub stub;
  OpenAICompatibleClient client(config_for(stub));
  stub.push(ChatStub::error(400, "bad\x1b]0;owned\x07 request\xc2\x9b"));
  stub.push(ChatStub::raw(400, std::string("<p>\x1b[2Jgone\r\nagain\x00</p>", 23)));
  std::string json_err = error_text([&] { client.complete("s", "u"); });
  EXPECT_NE(json_err.find("bad\\x1b]0;owned\\x07 request\\u009b"), std::string::npos) << json_err;
  std::string raw_err = error_text([&] { client.complete("s", "u"); });
  EXPECT_NE(raw_err.find("<p>\\x1b[2Jgone  again\\x00</p>"), std::string::npos) << raw_err;
}

TEST(OpenAICompatibleClient, SlowReplyPastTimeoutFailsWithoutHanging) {
  ChatStub stub;
  StubResponse slow = ChatStub::reply("late");
  slow.delay = 3s;
  stub.set_default_response(slow);
  auto c = config_for(stub);
  c.timeout = 200ms;
  c.max_retries = 1;
  OpenAICompatibleClient client(c);
  auto start = std::chrono::steady_clock::now();
  std::string err = error_text([&] { client.complete("s", "u"); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_NE(err.find("status=timeout"), std::string::npos) << err;
  EXPECT_NE(err.find("attempts=2"), std::string::npos) << err;
  EXPECT_EQ(stub.request_count(), 2u);
}

TEST(OpenAICompatibleClient, UnreadableRepliesAreErrors) {
  ChatStub stub;
  OpenAICompatibleClient client(config_for(stub));

  stub.push(ChatStub::raw(200, "<html>gateway</html>", "text/html"));
  std::string err = error_text([&] { client.complete("s", "u"); });
  EXPECT_NE(err.find("status=200"), std::string::npos) << err;
  EXPECT_NE(err.find("JSON"), std::string::npos) << err;
  EXPECT_NE(err.find(client.endpoint()), std::string::npos) << err;

  stub.push(ChatStub::raw(200, R"({"choices": []})", "application/json"));
  err = error_text([&] { client.complete("s", "u"); });
  EXPECT_NE(err.find("choices"), std::string::npos) << err;

  stub.push(ChatStub::raw(200, R"({"id": "x"})", "application/json"));
  err = error_text([&] { client.complete("s", "u"); });
  EXPECT_NE(err.find("choices"), std::string::npos) << err;

  // None of these is retried: the server answered, it just answered nonsense.
  EXPECT_EQ(stub.request_count(), 3u);
}

TEST(OpenAICompatibleClient, ConnectionRefusedIsRetriedThenNamed) {
  int port = 0;
  {
    ChatStub gone;  // grab a free port, then let it close
    port = gone.port();
  }
  OpenAIClientConfig c;
  c.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  c.api_key = kKey;
  c.model = "m";
  c.timeout = 1s;
  c.max_retries = 2;
  c.retry_base = 1ms;
  OpenAICompatibleClient client(c);
  std::string err = error_text([&] { client.complete("s", "u"); });
  EXPECT_NE(err.find("status=network"), std::string::npos) << err;
  EXPECT_NE(err.find("attempts=3"), std::string::npos) << err;
  EXPECT_NE(err.find(c.base_url + "/chat/completions"), std::string::npos) << err;
}

TEST(RetryPolicy, StatusesAndDelays) {
  for (long s : {429L, 500L, 502L, 503L, 504L, 529L}) EXPECT_TRUE(is_retryable_status(s)) << s;
  for (long s : {200L, 400L, 401L, 402L, 403L, 404L, 422L, 501L, 505L})
    EXPECT_FALSE(is_retryable_status(s)) << s;

  using std::chrono::milliseconds;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto d = retry_delay(attempt, milliseconds(100), milliseconds(0), milliseconds(60'000));
    long long full = 100LL << attempt;
    EXPECT_GE(d.count(), full / 2) << attempt;
    EXPECT_LE(d.count(), full) << attempt;
  }
  // Retry-After wins when longer; the cap bounds both.
  EXPECT_EQ(retry_delay(0, milliseconds(10), milliseconds(2000), milliseconds(60'000)).count(),
            2000);
  EXPECT_EQ(retry_delay(0, milliseconds(10), milliseconds(90'000), milliseconds(5000)).count(),
            5000);
  EXPECT_LE(retry_delay(40, milliseconds(1000), milliseconds(0), milliseconds(7000)).count(), 7000);
}

}  // namespace
}  // namespace zorvane::agent
