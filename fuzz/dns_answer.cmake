# The libFuzzer target for DNS-over-HTTPS answers: include() it from the fuzz
# build (clang, its own build folder). Builds the parser from source with the
# sanitizers instead of linking the app library.
find_package(Qt6 REQUIRED COMPONENTS Core Network)

set(KVIO_DNS_FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
add_executable(dns_answer
  ${CMAKE_CURRENT_LIST_DIR}/dns_answer_fuzzer.cpp
  ${KVIO_DNS_FUZZ_ROOT}/app/net/dns_message.cpp
  ${KVIO_DNS_FUZZ_ROOT}/app/core/printable.cpp)
target_include_directories(dns_answer PRIVATE ${KVIO_DNS_FUZZ_ROOT}/app)
target_compile_features(dns_answer PRIVATE cxx_std_20)
target_compile_options(dns_answer PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -g)
target_link_options(dns_answer PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(dns_answer PRIVATE Qt6::Core Qt6::Network)
set_target_properties(dns_answer PROPERTIES AUTOMOC OFF)
