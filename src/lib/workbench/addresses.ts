/**
 * The maker's pages the site view links to: the dashboard (where sites are
 * added and their stores connected) and the page that reconnects a site's
 * Webflow token, the same page every "Reconnect Webflow" action opens.
 */
import { settings } from '../settings';
import { reconnectWebflowAction } from '../webflow/texts';

export function dashboardUrl(): string {
  return settings.dashboardUrl;
}

export function reconnectWebflowUrl(): string {
  return reconnectWebflowAction().href;
}
