export interface TemplateRepoPeer {
  base: string;
  port: number;
  files: Map<string, string>;
  requests: Array<{ method: string | undefined; path: string }>;
  close(): Promise<void>;
}
export function startTemplateRepo(
  files?: Record<string, string>,
  options?: { tls?: { cert: string | Buffer; key: string | Buffer } | null; port?: number }
): Promise<TemplateRepoPeer>;
