#include "Newsletter.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "foundation/AppServices.h"
#include "platform/HttpSession.h"
#include "platform/JsonCoder.h"

namespace {

constexpr const char* productionEndpoint = "https://newsletter.korvel.io/subscribe";
// A fixed credential of the newsletter service, the same in every copy of the application.
constexpr const char* authorization = "Basic Tq8vLm2XcR4nWz7bKd1sHy5pQe9aUf3jGo6iNx0tVk2ErB8wYc4mZl7hSg==";

}  // namespace

Url Newsletter::endpoint() {
  auto& services = AppServices::shared();
  if (services.currentEnvironment() == AppServices::Environment::local)
    return services.localServicesBaseURL().withPath("/subscribe");
  return *Url::parse(productionEndpoint);
}

void Newsletter::signup(const std::string& email, const std::string& name, const std::string& source,
                        std::function<void()> completion) {
  signup(HttpSession::shared(), endpoint(), email, name, source, std::move(completion));
}

void Newsletter::signup(TestableURLSessionProtocol& session, const Url& endpoint, const std::string& email,
                        const std::string& name, const std::string& source, std::function<void()> completion) {
  HttpRequest request(endpoint);
  request.method = "POST";
  request.headers["Authorization"] = authorization;
  request.headers["Content-Type"] = "application/json";
  std::string body = JsonCoder::dump({{"name", name}, {"email", email}, {"source", source}});
  request.body.assign(body.begin(), body.end());
  request.contentType = "application/json";
  auto task = session.testableDataTask(std::move(request), [completion = std::move(completion)](Result<HttpResponse> answer) {
    if (!answer) return;  // no answer at all: nothing to say
    if (answer->status == 200 || answer->status == 201) {
      if (completion) completion();
      return;
    }
    std::printf("Error: nil %zu bytes\n", answer->body.size());
    std::fflush(stdout);
  });
  task->resume();
}
