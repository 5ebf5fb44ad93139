#include "platform/web_engine.hpp"

namespace platform {

WebKitWebContext* new_engine_context() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(data),
                                          WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Not the document-viewer model: it turns the engine's memory cache off,
  // and each <img> of a picture then fetches it again, so a newsletter that
  // draws its logo twice counts as opened twice at the sender's server.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

// DNS prefetching and the offline application cache are not set: WebKitGTK
// has dropped both (their setters are deprecated; the one never prefetches
// and only warns when asked to, the other does nothing).
void apply_engine_settings(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
}

}  // namespace platform
