/** Wraps the adapter's handler: the store's webhook calls would be answered here. */
export function withTarnwickWebhook(handler) {
  return (request, env, context) => handler(request, env, context);
}

/** The Durable Object that gathers the store's webhook calls. */
export class TarnwickWebhookDebouncer {
  async fetch() {
    return new Response(null, { status: 204 });
  }
}
