// Keeps a sign-in in the Secret Service as the application keeps it, so an
// end-to-end run starts signed in:
//
//   keychain_seed TOKEN MEMBER_ID ORG_ID ORG_SLUG NAME EMAIL

#include <cstdio>
#include <memory>

#include "platform_linux/secret_service.hpp"
#include "tessaline_desktop/app_context.hpp"
#include "tessaline_desktop/keychain.hpp"

int main(int argc, char** argv) {
  using namespace tessaline_desktop;
  if (argc != 7) {
    std::fprintf(stderr, "usage: keychain_seed TOKEN MEMBER_ID ORG_ID ORG_SLUG NAME EMAIL\n");
    return 2;
  }
  auto items = std::make_shared<platform::SecretServiceItems>(std::string(APP_ID) + ".Session", "Tessaline sign-in");
  keychain::Keychain keychain(items);
  auto saved = keychain.save(host::DesktopSession{.token = argv[1],
                                                  .member_id = argv[2],
                                                  .org_id = argv[3],
                                                  .org_slug = argv[4],
                                                  .name = argv[5],
                                                  .email = argv[6]});
  if (!saved) {
    std::fprintf(stderr, "keychain_seed: %s\n", saved.error().c_str());
    return 1;
  }
  return 0;
}
