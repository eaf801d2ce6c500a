type Handler<A extends unknown[], R> = (...args: A) => R;
export function withTarnwickWebhook<A extends unknown[], R>(handler: Handler<A, R>): Handler<A, R>;
export class TarnwickWebhookDebouncer {
  fetch(): Promise<Response>;
}
