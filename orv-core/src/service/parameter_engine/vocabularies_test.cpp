// Tests of the query vocabularies: each recogniser over a table of queries,
// with the substring, case and phrase-position traps of its vocabulary.
#include "parameter_engine/vocabularies.h"

#include <gtest/gtest.h>

#include <functional>

namespace orv::parameter_engine {
namespace {

struct Case {
  const char* query;
  const char* expected;
};

void run_table(const std::function<std::string(std::string_view)>& fn,
               std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(fn(c.query), c.expected) << "query: " << c.query;
}

TEST(Vocabularies, ServerName) {
  run_table(extract_server_name, {
                                     {"set up the GitHub server", "github"},
                                     {"install weather-tools please", "weather-tools"},
                                     {"Install weather-tools", "example-mcp-server"},
                                     {"add", "example-mcp-server"},
                                     {"use the memory-orchestrator", "memory-orchestrator"},
                                     {"open the Memory store", "memory"},
                                     {"the browser-tools server", "browser-tools"},
                                     {"please setup My-Server now", "My-Server"},
                                     // The first install word decides, even when it ends the query.
                                     {"add\tweather", "weather"},
                                     {"nothing here", "example-mcp-server"},
                                 });
}

TEST(Vocabularies, ActorName) {
  run_table(extract_actor_name, {
                                    {"run Apify/Web-Scraper now", "apify/Web-Scraper"},
                                    {"run APIFY/crawler", "apify/crawler"},
                                    {"start actor my-crawler", "my-crawler"},
                                    {"the factor 3 matters", "3"},
                                    {"the actor ", ""},
                                    {"nothing to do", "apify/rag-web-browser"},
                                    // A character whose lower case is longer than it is does not
                                    // shift the cut: the text after the phrase is the user's.
                                    {"İİ apify/Ünïcode x", "apify/Ünïcode"},
                                });
}

TEST(Vocabularies, DatasetId) {
  run_table(extract_dataset_id, {
                                    {"fetch abcdefghij now", "default_dataset_id"},
                                    {"fetch abcdefghijk now", "abcdefghijk"},
                                    {"fetch abc-defghijkl", "default_dataset_id"},
                                    {"load ñandúesmuy1 rows", "ñandúesmuy1"},
                                });
}

TEST(Vocabularies, LibraryId) {
  run_table(extract_library_id, {
                                    {"use library /vercel/next.js for routing", "/vercel/next.js"},
                                    {"use library /vercel/next.js", "/facebook/react"},
                                    {"Use Library /Vercel/Next.js now", "/Vercel/Next.js"},
                                    {"see /owner/name docs", "/owner/name"},
                                    {"docs for django please", "/django/django"},
                                    {"docs for zig please", "/facebook/react"},
                                    {"webpack config", "/webpack/webpack"},
                                    {"typescript generics", "/microsoft/typescript"},
                                    {"javascript closures", "/microsoft/typescript"},
                                    {"java streams", "/openjdk/jdk"},
                                    {"mongodb indexes", "/golang/go"},
                                    {"postgresql roles", "/postgres/postgres"},
                                    {"kubernetes pods", "/kubernetes/kubernetes"},
                                });
}

TEST(Vocabularies, LibraryName) {
  run_table(extract_library_name, {
                                      {"use library zod now", "zod"},
                                      {"use library   Zod now", "Zod"},
                                      {"use library zod", "react"},
                                      {"I trust this", "rust"},
                                      {"google it", "go"},
                                      {"django models", "django"},
                                      {"nodejs streams", "node"},
                                      {"regular expression", "express"},
                                      {"javascript", "javascript"},
                                      {"Docker compose", "docker"},
                                      {"something else", "react"},
                                  });
}

TEST(Vocabularies, SearchQuery) {
  run_table(extract_search_query, {
                                      {"Show me how to deploy", "deploy"},
                                      {"how to", "how to"},
                                      {"Search Apify Docs for proxies", "proxies"},
                                      {"what is  an actor", "an actor"},
                                      {"apify guide for how to crawl", "crawl"},
                                      {"  ", "  "},
                                  });
}

}  // namespace
}  // namespace orv::parameter_engine
