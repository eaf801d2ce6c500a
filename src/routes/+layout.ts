// The UI is a static single-page app: every route is written out at build
// time as an HTML shell and rendered only in the web view.
export const prerender = true;
export const ssr = false;
export const trailingSlash = 'never';
