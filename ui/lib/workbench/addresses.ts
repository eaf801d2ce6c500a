/**
 * The maker's pages the site view links to: the dashboard (where sites are
 * added and their stores connected) and the page that reconnects a site's
 * Webflow token. Both sit below the account service's address.
 */
import { settings } from '../settings';

export function dashboardUrl(): string {
  return settings.dashboardUrl;
}

export function reconnectWebflowUrl(): string {
  return `${settings.accountServiceUrl}/dashboard/webflow`;
}
