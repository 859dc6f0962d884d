/* Stand-ins for the p11-kit calls inside GnuTLS's static library, used only
 * by the self-contained server programs: Debian ships no static p11-kit, and
 * the server never uses PKCS #11 (its key and certificate are files in its
 * data folder). Each call fails the way p11-kit fails when no module is
 * configured, so GnuTLS sees PKCS #11 as unavailable. */
#include <p11-kit/p11-kit.h>
#include <p11-kit/pin.h>
#include <p11-kit/uri.h>
#include <stddef.h>

#define NO_MODULE CKR_GENERAL_ERROR

char* p11_kit_config_option(CK_FUNCTION_LIST* module, const char* option) { return NULL; }
const char* p11_kit_message(void) { return "PKCS #11 is not available in this program"; }
CK_RV p11_kit_module_finalize(CK_FUNCTION_LIST* module) { return NO_MODULE; }
int p11_kit_module_get_flags(CK_FUNCTION_LIST* module) { return 0; }
char* p11_kit_module_get_name(CK_FUNCTION_LIST* module) { return NULL; }
CK_FUNCTION_LIST* p11_kit_module_load(const char* module_path, int flags) { return NULL; }
void p11_kit_module_release(CK_FUNCTION_LIST* module) {}
CK_FUNCTION_LIST** p11_kit_modules_load(const char* reserved, int flags) { return NULL; }

P11KitPin* p11_kit_pin_file_callback(const char* pin_source, P11KitUri* pin_uri, const char* pin_description,
                                     P11KitPinFlags pin_flags, void* callback_data) {
  return NULL;
}
size_t p11_kit_pin_get_length(P11KitPin* pin) { return 0; }
const unsigned char* p11_kit_pin_get_value(P11KitPin* pin, size_t* length) {
  if (length) *length = 0;
  return NULL;
}
P11KitPin* p11_kit_pin_new_for_string(const char* value) { return NULL; }
int p11_kit_pin_register_callback(const char* pin_source, p11_kit_pin_callback callback, void* callback_data,
                                  p11_kit_pin_destroy_func callback_destroy) {
  return -1;
}
P11KitPin* p11_kit_pin_request(const char* pin_source, P11KitUri* pin_uri, const char* pin_description,
                               P11KitPinFlags pin_flags) {
  return NULL;
}
void p11_kit_pin_unref(P11KitPin* pin) {}
void p11_kit_pin_unregister_callback(const char* pin_source, p11_kit_pin_callback callback, void* callback_data) {}

char* p11_kit_space_strdup(const unsigned char* string, size_t max_length) { return NULL; }
size_t p11_kit_space_strlen(const unsigned char* string, size_t max_length) { return 0; }
const char* p11_kit_strerror(CK_RV rv) { return "PKCS #11 is not available in this program"; }

/* No URI can be made or read, so none of the getters below is ever reached
 * with one; they answer "nothing" all the same. */
int p11_kit_uri_format(P11KitUri* uri, P11KitUriType uri_type, char** string) { return P11_KIT_URI_NO_MEMORY; }
void p11_kit_uri_free(P11KitUri* uri) {}
CK_ATTRIBUTE_PTR p11_kit_uri_get_attribute(P11KitUri* uri, CK_ATTRIBUTE_TYPE attr_type) { return NULL; }
CK_ATTRIBUTE_PTR p11_kit_uri_get_attributes(P11KitUri* uri, CK_ULONG* n_attrs) {
  if (n_attrs) *n_attrs = 0;
  return NULL;
}
CK_INFO_PTR p11_kit_uri_get_module_info(P11KitUri* uri) { return NULL; }
const char* p11_kit_uri_get_pin_source(const P11KitUri* uri) { return NULL; }
const char* p11_kit_uri_get_pin_value(const P11KitUri* uri) { return NULL; }
CK_TOKEN_INFO_PTR p11_kit_uri_get_token_info(P11KitUri* uri) { return NULL; }
int p11_kit_uri_match_module_info(const P11KitUri* uri, const CK_INFO* info) { return 0; }
int p11_kit_uri_match_token_info(const P11KitUri* uri, const CK_TOKEN_INFO* token_info) { return 0; }
P11KitUri* p11_kit_uri_new(void) { return NULL; }
int p11_kit_uri_parse(const char* string, P11KitUriType uri_type, P11KitUri* uri) { return P11_KIT_URI_NO_MEMORY; }
int p11_kit_uri_set_attribute(P11KitUri* uri, CK_ATTRIBUTE_PTR attr) { return P11_KIT_URI_NO_MEMORY; }
