/* Who may ask and who may not. */
#include "guard.h"

#include <gtest/gtest.h>

namespace
{

using web::guard;
using web::request;

/* A name and its value in turn. */
using words = std::vector<std::string_view>;

request make(const char *method, const words &with, std::string_view body = "")
{
    request out;
    out.method = method;
    for (size_t i = 0; i + 1 < with.size(); i += 2)
        out.headers.emplace(with[i], with[i + 1]);
    out.body = body;
    return out;
}

constexpr const char token[] = "correct-horse-battery";
constexpr const char right_body[] = R"({"token":"correct-horse-battery"})";

struct host_case {
    const char *host;
    int status; /* 0: passes */
};
constexpr host_case hosts[] = {
    {"127.0.0.1:8080", 0},
    {"127.0.0.1", 0},
    {"localhost:8080", 0},
    {"LOCALHOST", 0},
    {"192.168.1.1", 0},
    {"[::1]:8080", 0},
    {"[fe80::1]", 0},
    {"router.lan:8080", 0},
    {"Router.LAN", 0},
    {"evil.example:8080", 421},
    {"", 421},
    {"router.lan.evil.example", 421},
    {"127.0.0.1.evil.example", 421},
    {"localhost.evil.example", 421},
    {"[evil]", 421},
    {"[::1", 421},
};

TEST(Guard, KnowsItsOwnNames)
{
    const guard guard({"", {"router.lan"}});
    for (const host_case &each : hosts) {
        const auto refused = guard.refuse_host(make("GET", {"host", each.host}));
        EXPECT_EQ(refused ? refused->status : 0, each.status) << each.host;
    }
    EXPECT_EQ(guard.refuse_host(make("GET", {}))->status, 400);
}

struct site_case {
    const char *name, *method;
    words with;
    int status; /* 0: passes */
};
const site_case sites[] = {
    {"a tool reads", "GET", {}, 0},
    {"a tool asks", "POST", {"content-type", "application/json"}, 0},
    {"a tool asks in a form", "POST", {"content-type", "application/x-www-form-urlencoded"}, 415},
    {"text that looks like it", "POST", {"content-type", "text/plain; application/json"}, 415},
    {"no type", "POST", {}, 415},
    {"with a character set", "POST", {"content-type", "application/json; charset=utf-8"}, 0},
    {"our page reads", "GET", {"sec-fetch-site", "same-origin"}, 0},
    {"our page asks",
     "POST",
     {"content-type", "application/json", "sec-fetch-site", "same-origin", "origin", "http://127.0.0.1:8080"},
     0},
    {"our page behind TLS", "POST", {"content-type", "application/json", "origin", "https://127.0.0.1:8080"}, 0},
    {"typed into the browser", "GET", {"sec-fetch-site", "none"}, 0},
    {"another page's picture", "GET", {"sec-fetch-site", "cross-site"}, 403},
    {"another port's page", "GET", {"sec-fetch-site", "same-site"}, 403},
    {"another page's script", "GET", {"origin", "http://evil.example"}, 403},
    {"another page's post", "POST", {"content-type", "application/json", "origin", "http://evil.example"}, 403},
    {"another port's post", "POST", {"content-type", "application/json", "origin", "http://127.0.0.1:8081"}, 403},
    {"a sandboxed page's post", "POST", {"content-type", "application/json", "origin", "null"}, 403},
    {"a post from nowhere", "POST", {"content-type", "application/json", "sec-fetch-site", "none"}, 403},
};

TEST(Guard, AnswersItsOwnPageOnly)
{
    const guard guard({"", {}});
    for (const site_case &each : sites) {
        request asked = make(each.method, each.with);
        asked.headers.emplace("host", "127.0.0.1:8080");
        const auto refused = guard.refuse(asked);
        EXPECT_EQ(refused ? refused->status : 0, each.status) << each.name;
    }
}

TEST(Guard, WantsTheTokenInAHeader)
{
    const guard guard({token, {}});
    const auto status = [&guard](const words &with) {
        const auto refused = guard.refuse(make("GET", with));
        return refused ? refused->status : 0;
    };
    EXPECT_EQ(status({}), 401);
    EXPECT_EQ(status({"authorization", "Bearer correct-horse-battery"}), 0);
    EXPECT_EQ(status({"authorization", "bearer correct-horse-battery"}), 0);
    EXPECT_EQ(status({"authorization", token}), 401);
    EXPECT_EQ(status({"authorization", "Bearer "}), 401);
    EXPECT_EQ(status({"authorization", "Bearer correct-horse-batterx"}), 401);
    EXPECT_EQ(status({"authorization", "Bearer correct-horse-batteryy"}), 401);
    EXPECT_EQ(status({"authorization", "Bearer correct-horse-batter"}), 401);
    EXPECT_EQ(status({"cookie", "sms_web=correct-horse-battery"}), 401) << "the token is no session";
    EXPECT_EQ(status({"cookie", "sms_web="}), 401);
}

const words as_page = {"host", "127.0.0.1:8080", "content-type", "application/json"};

/* "sms_web=..." of the answer; empty when it was refused. */
std::string cookie_of(const web::response &answer)
{
    for (const auto &[name, value] : answer.headers)
        if (name == "Set-Cookie")
            return value.substr(0, value.find(';'));
    return "";
}

TEST(Guard, GivesACookieForTheToken)
{
    guard guard({token, {}});
    const auto open = guard.open_session(make("POST", as_page, right_body));
    EXPECT_EQ(open.status, 200);
    const std::string cookie = cookie_of(open);
    ASSERT_EQ(cookie.size(), 8 + 32U);
    EXPECT_EQ(cookie.find(token), std::string::npos);
    EXPECT_FALSE(guard.refuse(make("GET", {"cookie", cookie})));
    EXPECT_FALSE(guard.refuse(make("GET", {"cookie", "a=b; " + cookie + "; c=d"})));
    EXPECT_TRUE(guard.refuse(make("GET", {"cookie", "x" + cookie})));
    EXPECT_TRUE(guard.refuse(make("GET", {"cookie", cookie + "0"})));
    guard.close_session(make("POST", {"host", "127.0.0.1:8080", "content-type", "application/json", "cookie", cookie}));
    EXPECT_TRUE(guard.refuse(make("GET", {"cookie", cookie})));
}

TEST(Guard, LosesPatienceWithWrongTokens)
{
    guard guard({token, {}});
    const request wrong = make("POST", as_page, R"({"token":"wrong"})");
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(guard.open_session(wrong).status, 401);
    EXPECT_EQ(guard.open_session(wrong).status, 429);
    const request right = make("POST", as_page, right_body);
    EXPECT_EQ(guard.open_session(right).status, 429) << "or one could tell by it that the token was right";
}

TEST(Guard, TakesNoTokenFromAnotherSite)
{
    guard guard({token, {}});
    words with = as_page;
    with.insert(with.end(), {"origin", "http://evil.example"});
    EXPECT_EQ(guard.open_session(make("POST", with, right_body)).status, 403);
    for (const char *body : {"", "[]", "{}", R"({"token":1})", R"({"token":null})", "{"})
        EXPECT_EQ(guard.open_session(make("POST", as_page, body)).status, 401) << body;
}

TEST(Guard, OpensNoSessionWithoutAToken)
{
    guard guard({"", {}});
    EXPECT_EQ(guard.open_session(make("POST", as_page, R"({"token":""})")).status, 401);
}

TEST(SameSecret, ComparesAll)
{
    EXPECT_TRUE(web::same_secret("abc", "abc"));
    EXPECT_FALSE(web::same_secret("abd", "abc"));
    EXPECT_FALSE(web::same_secret("ab", "abc"));
    EXPECT_FALSE(web::same_secret("abcabc", "abc"));
    EXPECT_FALSE(web::same_secret("", "abc"));
    EXPECT_FALSE(web::same_secret("abc", ""));
}

} // namespace
